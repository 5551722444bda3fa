// The counting base's contract, held by each object the plug-in hands out: the module and the
// decoder through the loaded zogme.rux, the fallback store from the plug-in's objects.
#include "GmeFixtures.h"
#include "LoadedPlugin.h"
#include "decoder/ZoRuxNullConfig.h"

using namespace ruxhost;
using zogme::test::Host;

namespace {

const rux::Guid* const kEveryInterface[] = {
    &rux::kIID_IRuxDecoderModule, &rux::kIID_IRuxDecoder,       &rux::kIID_IRuxFile,
    &rux::kIID_IRuxConfig,        &rux::kIID_IRuxConfigFactory,
};

} // namespace

// Named, not anonymous, since ctest shows each case by its type's name.
namespace counted {

// Each subject gives the test the only reference to its object and, where the object holds a
// reference of its own until the last Release, the count of that reference's target.
struct Module {
    using Interface = rux::IRuxDecoderModule;
    static constexpr const rux::Guid& kIid = rux::kIID_IRuxDecoderModule;
    static constexpr bool kHolds = true;
    Host h;
    Interface* take() { return h.module.detach(); }
    int32_t held() const { return h.store->refCount(); }
};

struct Decoder {
    using Interface = rux::IRuxDecoder;
    static constexpr const rux::Guid& kIid = rux::kIID_IRuxDecoder;
    static constexpr bool kHolds = true;
    Host h;
    Host::Opened o = h.open(zogme::fixtures::vgm());
    Interface* take() { return o.decoder.detach(); }
    int32_t held() const { return o.file->refCount(); }
};

struct NullConfig {
    using Interface = rux::IRuxConfig;
    static constexpr const rux::Guid& kIid = rux::kIID_IRuxConfig;
    static constexpr bool kHolds = false;
    Interface* take() { return zogme::ZoRuxNullConfig::create(); }
    int32_t held() const { return 0; }
};

} // namespace counted

template <class S> class UnknownContract : public ::testing::Test {};
using Subjects = ::testing::Types<counted::Module, counted::Decoder, counted::NullConfig>;
TYPED_TEST_SUITE(UnknownContract, Subjects);

TYPED_TEST(UnknownContract, QueriesCountsAndTheLastRelease) {
    TypeParam s;
    typename TypeParam::Interface* p = s.take();
    ASSERT_NE(p, nullptr);
    const int32_t held = s.held();

    EXPECT_EQ(p->QueryInterface(&TypeParam::kIid, nullptr), rux::kInvalidArg);
    EXPECT_EQ(p->QueryInterface(&rux::kIID_IUnknown, nullptr), rux::kInvalidArg);

    // Its own interface and IUnknown answer the one object, each with a reference.
    void* out = nullptr;
    ASSERT_EQ(p->QueryInterface(&rux::kIID_IUnknown, &out), rux::kOk);
    EXPECT_EQ(out, static_cast<void*>(p));
    out = nullptr;
    ASSERT_EQ(p->QueryInterface(&TypeParam::kIid, &out), rux::kOk);
    EXPECT_EQ(out, static_cast<void*>(p));
    EXPECT_EQ(p->AddRef(), 4u); // ours, the two queries', this one
    EXPECT_EQ(p->Release(), 3u);
    EXPECT_EQ(p->Release(), 2u);
    EXPECT_EQ(p->Release(), 1u);

    // Any other interface, or none named: nothing, the out pointer cleared, no reference.
    for (const rux::Guid* other : kEveryInterface) {
        if (*other == TypeParam::kIid)
            continue;
        out = reinterpret_cast<void*>(uintptr_t{1});
        EXPECT_EQ(p->QueryInterface(other, &out), rux::kNoInterface);
        EXPECT_EQ(out, nullptr);
    }
    out = reinterpret_cast<void*>(uintptr_t{1});
    EXPECT_EQ(p->QueryInterface(nullptr, &out), rux::kNoInterface);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(p->AddRef(), 2u);
    EXPECT_EQ(p->Release(), 1u);

    // Only the last Release destroys it, and that gives back what it held.
    if constexpr (TypeParam::kHolds) {
        EXPECT_EQ(s.held(), held);
    }
    EXPECT_EQ(p->Release(), 0u);
    if constexpr (TypeParam::kHolds) {
        EXPECT_EQ(s.held(), held - 1);
    }
}
