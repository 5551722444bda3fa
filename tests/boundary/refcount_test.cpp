// References taken and dropped on many threads at once end at the right count.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "decoder/ZoGmeDecoderModule.h"
#include "decoder/ZoRuxNullConfig.h"

TEST(RefCount, ConcurrentAddRefAndReleaseBalance) {
    rux::IRuxConfig* store = zogme::ZoRuxNullConfig::create();
    zogme::ZoGmeDecoderModule* module = zogme::ZoGmeDecoderModule::create(store);
    store->Release(); // the module keeps its own
    rux::IUnknown* objects[] = {module, store};

    constexpr int kThreads = 8;
    constexpr int kRounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&objects] {
            for (int i = 0; i < kRounds; ++i)
                for (rux::IUnknown* object : objects) {
                    object->AddRef();
                    object->AddRef();
                    object->Release();
                    object->Release();
                }
        });
    for (std::thread& t : threads)
        t.join();

    EXPECT_EQ(store->AddRef(), 2u); // the module's and this one
    EXPECT_EQ(store->Release(), 1u);
    EXPECT_EQ(module->AddRef(), 2u);
    EXPECT_EQ(module->Release(), 1u);
    EXPECT_EQ(module->Release(), 0u);
}
