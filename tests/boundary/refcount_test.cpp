// References taken and dropped on many threads at once end at the right count; the owning
// pointer takes and drops exactly the references it says.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <type_traits>
#include <vector>

#include "boundary/RuxPtr.h"
#include "decoder/ZoGmeDecoder.h"
#include "decoder/ZoGmeDecoderModule.h"
#include "decoder/ZoRuxNullConfig.h"
#include "gzfile/ZoGzFile.h"

// Only the last Release may destroy a counted object.
static_assert(!std::is_destructible<zogme::ZoGmeDecoderModule>::value, "module");
static_assert(!std::is_destructible<zogme::ZoGmeDecoder>::value, "decoder");
static_assert(!std::is_destructible<zogme::ZoGzFile>::value, "gzip view");
static_assert(!std::is_destructible<zogme::ZoRuxNullConfig>::value, "null store");

// The base adds one 32-bit count after the operation table and nothing else; the null store
// adds nothing of its own.
static_assert(sizeof(rux::ZoRuxUnknownImpl<rux::IRuxConfig>) == 16, "table pointer, count");
static_assert(sizeof(zogme::ZoRuxNullConfig) == 16, "no fields of its own");

TEST(RefCount, TheCountFollowsTheOperationTable) {
    rux::IRuxConfig* store = zogme::ZoRuxNullConfig::create();
    auto countInObject = [store] {
        int32_t count = 0;
        std::memcpy(&count, reinterpret_cast<const uint8_t*>(store) + sizeof(void*), 4);
        return count;
    };
    EXPECT_EQ(countInObject(), 1);
    store->AddRef();
    EXPECT_EQ(countInObject(), 2);
    store->Release();
    EXPECT_EQ(store->Release(), 0u);
}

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

TEST(RefCount, OwningPointerTakesAndDropsExactlyItsReferences) {
    using Store = zogme::ZoRuxNullConfig;
    Store* a = Store::create();
    Store* b = Store::create();
    a->AddRef(); // ours, so that the counts stay readable after the pointers let go
    b->AddRef();
    {
        rux::RuxPtr<rux::IRuxConfig> held(a); // adopts one
        EXPECT_EQ(a->refCount(), 2);
        rux::RuxPtr<rux::IRuxConfig> copy = held;
        EXPECT_EQ(a->refCount(), 3);
        rux::RuxPtr<rux::IRuxConfig> moved = std::move(copy);
        EXPECT_EQ(a->refCount(), 3);
        EXPECT_FALSE(copy);

        // put() gives up the old reference before the callee stores a new one.
        rux::IRuxConfig** slot = moved.put();
        EXPECT_EQ(a->refCount(), 2);
        EXPECT_EQ(*slot, nullptr);
        *slot = b; // hands over b's first reference, as an out-pointer does

        rux::IRuxConfig* out = nullptr;
        moved.copyTo(&out);
        EXPECT_EQ(out, b);
        EXPECT_EQ(b->refCount(), 3);
        out->Release();

        rux::RuxPtr<rux::IRuxConfig> empty;
        out = b;
        empty.copyTo(&out);
        EXPECT_EQ(out, nullptr);

        held = rux::RuxPtr<rux::IRuxConfig>::share(b);
        EXPECT_EQ(a->refCount(), 1);
        EXPECT_EQ(b->refCount(), 3);
    }
    EXPECT_EQ(a->Release(), 0u);
    EXPECT_EQ(b->Release(), 0u);
}
