// References taken and dropped on many threads at once, on the objects the loaded plug-in hands
// out: the counts stay exact and the last Release, on whichever thread, frees the object and
// lets go of the host file exactly once. Run under ThreadSanitizer in CI.
#include <thread>
#include <vector>

#include "GmeFixtures.h"
#include "LoadedPlugin.h"

using zogme::test::Host;

TEST(Concurrency, ReferencesFromManyThreadsBalance) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 20000;
    Host h;
    auto o = h.open(zogme::fixtures::vgm());
    ASSERT_TRUE(o.decoder);
    rux::IRuxDecoder* decoder = o.decoder.detach();
    rux::IRuxDecoderModule* module = h.module.get();
    EXPECT_EQ(o.file->refCount(), 2);

    // Each thread owns one reference to the decoder and drops it when done; ours goes first.
    for (int t = 0; t < kThreads; ++t)
        decoder->AddRef();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([decoder, module] {
            rux::IUnknown* objects[] = {decoder, module};
            for (int i = 0; i < kRounds; ++i)
                for (rux::IUnknown* object : objects) {
                    object->AddRef();
                    void* again = nullptr;
                    if (object->QueryInterface(&rux::kIID_IUnknown, &again) == rux::kOk)
                        static_cast<rux::IUnknown*>(again)->Release();
                    object->Release();
                }
            decoder->Release();
        });
    decoder->Release();
    for (std::thread& t : threads)
        t.join();

    EXPECT_EQ(o.file->refCount(), 1) << "the decoder is gone and released the file once";
    EXPECT_EQ(module->AddRef(), 2u);
    EXPECT_EQ(module->Release(), 1u);
}
