// The plug-in's binary boundary, driven through the loaded zogme.rux.
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "LoadedPlugin.h"
#include "WideText.h"

using namespace ruxhost;
using zogme::test::Host;
using zogme::test::plugin;

namespace {

// The texts of all nine switches in table order, spelled out here instead of taken from
// kAllExtensions, so that a change to the plug-in's list shows up as a failure.
const std::u16string kFullList = u".ay/.gbs/.gym/.hes/.kss/.nsf/.nsfe/.sap/.spc/.vgm/.vgz";

// The record belongs to the module, so callers do not free it. It is no snapshot either: a further
// call refreshes the same record, and pointers obtained earlier then show the new values.
rux::RuxModuleInfo* moduleInfo(rux::IRuxDecoderModule* module) {
    rux::RuxModuleInfo* info = nullptr;
    module->GetModuleInfo(&info);
    return info;
}

uint32_t le32(const uint8_t* p) {
    // Assembling the value byte by byte makes it independent of alignment and of the machine's
    // byte order: C8 00 00 00 gives 200. The top byte is widened to unsigned first, because 0x80
    // or more shifted by 24 does not fit a signed int.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The symbols an nm command lists, one a line as its last word (mangled, without versions).
std::set<std::string> symbols(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    std::set<std::string> found;
    if (pipe == nullptr) {
        ADD_FAILURE() << command;
        return found;
    }
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string text(line);
        const size_t end = text.find_last_not_of("\r\n ");
        if (end == std::string::npos || text[end] == ':')
            continue; // a blank line, or an archive member's name
        const size_t last = text.find_last_of(' ', end);
        text = text.substr(last + 1, end - last);
        found.insert(text.substr(0, text.find('@')));
    }
    EXPECT_EQ(pclose(pipe), 0) << command;
    return found;
}

// The plug-in's dynamic symbols as nm lists them with option.
std::set<std::string> dynamicSymbols(const char* option) {
    return symbols(std::string("nm -D ") + option + " '" + ZOGME_PLUGIN_PATH + "'");
}

} // namespace

TEST(Exports, OnlyTheEntryPointLeavesTheLibrary) {
    // Comparing whole sets catches both an extra exported symbol and a missing entry point.
    EXPECT_EQ(dynamicSymbols("--defined-only"), std::set<std::string>{"rux_CreateInstance"});
}

TEST(Exports, NothingCanBeThrownIntoTheHost) {
    // Throwing, catching, unwinding, run-time type information, and the standard library's
    // throwing helpers and allocators: any of them means an exception could reach the player.
    std::set<std::string> imports = dynamicSymbols("--undefined-only");
    ASSERT_NE(imports.count("inflate"), 0u); // the list is really the plug-in's imports
#ifdef ZOGME_LIBGME_STATIC_LIB
    // libgme is linked in, and with it the calls its own code makes, which its shared library
    // makes in the other build (a throwing new and std::vector in Effects_Buffer and the Nuked
    // YM2612, guarded statics); the build against the shared library checks the plug-in's own.
    EXPECT_EQ(imports.count("gme_open_data"), 0u);
    const std::set<std::string> libgmes = symbols("nm -u '" ZOGME_LIBGME_STATIC_LIB "'");
    ASSERT_NE(libgmes.count("memcpy"), 0u);
    for (const std::string& name : libgmes)
        imports.erase(name);
#else
    EXPECT_NE(imports.count("gme_open_data"), 0u);
#endif
    for (const std::string& name : imports) {
        SCOPED_TRACE(name);
        // Unloading and a pure virtual call (which aborts) are the runtime's only other entries.
        const bool forbidden = name.rfind("__cxa_", 0) == 0 && name != "__cxa_finalize" &&
                               name != "__cxa_pure_virtual";
        EXPECT_FALSE(forbidden);
        EXPECT_EQ(name.rfind("_Unwind_", 0), std::string::npos);
        EXPECT_EQ(name.find("personality"), std::string::npos);
        EXPECT_EQ(name.find("__throw_"), std::string::npos);
        EXPECT_EQ(name.find("__cxxabiv1"), std::string::npos);
        EXPECT_TRUE(name != "_Znwm" && name != "_Znam") << "throwing operator new";
    }
}

TEST(CreateInstance, AnswersOnlyTheModuleInterface) {
    struct Case {
        const char* name;
        rux::Guid iid;
        rux::Result result;
    };
    const Case cases[] = {
        {"module", rux::kIID_IRuxDecoderModule, rux::kOk},
        {"IUnknown", rux::kIID_IUnknown, rux::kNoInterface},
        {"decoder", rux::kIID_IRuxDecoder, rux::kNoInterface},
        {"config", rux::kIID_IRuxConfig, rux::kNoInterface},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A non-null marker, so that the null expected after a refusal proves that the call wrote
        // to out.
        void* out = reinterpret_cast<void*>(uintptr_t{0x1234});
        EXPECT_EQ(plugin().createInstance()(&c.iid, &out, nullptr), c.result);
        if (c.result == rux::kOk) {
            ASSERT_NE(out, nullptr);
            // Zero shows that the new module came with exactly one reference, the caller's; this
            // call also destroys it.
            EXPECT_EQ(static_cast<rux::IUnknown*>(out)->Release(), 0u);
        } else {
            EXPECT_EQ(out, nullptr);
        }
    }
}

TEST(CreateInstance, FallsBackToTheNullStore) {
    // No host object, a host without a factory, and a factory that yields no store: each
    // gives a module whose settings all take their defaults.
    auto noStoreFactory = HostConfigFactory::create(nullptr);
    auto withoutFactory = HostObject::create(nullptr);
    auto withEmptyFactory = HostObject::create(noStoreFactory.get());
    rux::IUnknown* hosts[] = {nullptr, withoutFactory.get(), withEmptyFactory.get()};
    for (rux::IUnknown* host : hosts) {
        SCOPED_TRACE(host == nullptr ? "null host" : "host");
        RuxPtr<rux::IRuxDecoderModule> module;
        ASSERT_EQ(plugin().createModule(host, module), rux::kOk);
        const rux::RuxModuleInfo* info = moduleInfo(module.get());
        // AY and GBS are the only switches whose default is on.
        EXPECT_EQ(toUtf8(info->extensions), ".ay/.gbs");
        EXPECT_EQ(info->priority, 1);
        // Writes go nowhere and still answer their refresh code.
        module->ApplyConfig(u"SupportExt", u"EnableSPC", 0, 0.0, u"1");
        EXPECT_EQ(toUtf8(moduleInfo(module.get())->extensions), ".ay/.gbs");
    }
    // Only the third host has this factory, so a total of one call shows that the store is
    // requested once, not again for each info call or write.
    EXPECT_EQ(noStoreFactory->calls(), 1);
    EXPECT_EQ(noStoreFactory->lastModuleId(), rux::kModuleId);
    // The modules are gone by now, so a higher count would mean that one of them kept its host
    // reference.
    EXPECT_EQ(withoutFactory->refCount(), 1);
    EXPECT_EQ(noStoreFactory->refCount(), 2); // ours and the host object's
}

TEST(Module, HoldsOneStoreReferenceForItsLife) {
    auto store = HostStore::create();
    auto factory = HostConfigFactory::create(store.get());
    auto host = HostObject::create(factory.get());
    // Counts are compared with this starting value, since the test and possibly the factory hold
    // references of their own.
    const int32_t before = store->refCount();
    RuxPtr<rux::IRuxDecoderModule> module;
    ASSERT_EQ(plugin().createModule(host.get(), module), rux::kOk);
    EXPECT_EQ(store->refCount(), before + 1);
    moduleInfo(module.get());
    module->ApplyConfig(u"General", u"Treble", 0, 0.0, u"-20");
    // Neither building the info record nor applying a value may leave an extra reference behind.
    EXPECT_EQ(store->refCount(), before + 1);
    // One reference is the test's and one the host object's: the module keeps the store, not the
    // factory it came from.
    EXPECT_EQ(factory->refCount(), 2);
    module.reset();
    EXPECT_EQ(store->refCount(), before);
}

TEST(Module, InfoRecordByteByByte) {
    Host h;
    rux::RuxModuleInfo* info = moduleInfo(h.module.get());
    ASSERT_NE(info, nullptr);
    // Reading at fixed offsets catches a field that has moved, which access by field name would
    // follow silently. The checks below cover all 104 bytes without a gap: four words, the 16-byte
    // identifier, four pointers, 16 zero bytes, two words and 16 zero bytes.
    uint8_t bytes[104];
    std::memcpy(bytes, info, sizeof bytes);

    EXPECT_EQ(le32(bytes + 0), 104u);
    EXPECT_EQ(le32(bytes + 4), 200u);
    EXPECT_EQ(le32(bytes + 8), 1u);
    EXPECT_EQ(le32(bytes + 12), 0u);
    const uint8_t moduleId[16] = {0xCA, 0xCF, 0x22, 0x65, 0x20, 0xFA, 0xCB, 0x42,
                                  0xBA, 0x92, 0x28, 0x2D, 0x64, 0x62, 0x11, 0x7B};
    EXPECT_EQ(std::memcmp(bytes + 16, moduleId, 16), 0);

    const rux::WideChar* pointers[4];
    // Four pointers of 8 bytes fill offsets 32 to 63, so this layout holds for 64-bit builds only.
    std::memcpy(pointers, bytes + 32, sizeof pointers);
    EXPECT_EQ(toUtf8(pointers[0]), "game-music-emu Decoder v0.01 based on libgme 0.6.4");
    const std::string copyright = toUtf8(pointers[1]);
    // The text must have exactly two lines, the first naming zogme.rux and the second libgme; the
    // last search rules out a further newline.
    const size_t newline = copyright.find('\n');
    ASSERT_NE(newline, std::string::npos);
    EXPECT_NE(copyright.substr(0, newline).find("zogme.rux"), std::string::npos);
    EXPECT_NE(copyright.substr(newline + 1).find("libgme"), std::string::npos);
    EXPECT_EQ(copyright.find('\n', newline + 1), std::string::npos);
    EXPECT_EQ(toUtf8(pointers[2]), ".ay/.gbs");
    // Unlike the list before it, this one also names types whose switches are off by default, such
    // as .hes and .nsf.
    EXPECT_EQ(toUtf8(pointers[3]), ".ay/.gbs/.hes/.kss/.nsf/.nsfe/.sap");

    for (int offset = 64; offset < 80; ++offset)
        EXPECT_EQ(bytes[offset], 0) << "offset " << offset;
    EXPECT_EQ(le32(bytes + 80), 1u);
    EXPECT_EQ(le32(bytes + 84), 1u);
    for (int offset = 88; offset < 104; ++offset)
        EXPECT_EQ(bytes[offset], 0) << "offset " << offset;
}

TEST(Module, ExtensionListAndPriorityFollowTheSettings) {
    const char16_t* const keys[] = {u"EnableAY",  u"EnableGBS", u"EnableGYM",
                                    u"EnableHES", u"EnableKSS", u"EnableNSF",
                                    u"EnableSAP", u"EnableSPC", u"EnableVGM"};
    struct Case {
        const char* name;
        const char* switches; // one character per key: '1' on, '0' off, '-' not stored
        const char16_t* highPriority;
        std::u16string extensions;
        int32_t priority;
    };
    // In the last row, AY is not stored and falls back to its default of on, while "2" turns VGM
    // on and "-1" turns high priority on. 0x7FFFFFFF is the largest int32_t.
    const Case cases[] = {
        {"defaults", "---------", nullptr, u".ay/.gbs", 1},
        {"every switch on", "111111111", nullptr, kFullList, 1},
        {"every switch off", "000000000", nullptr, u"", 1},
        {"only VGM", "000000001", nullptr, u".vgm/.vgz", 1},
        {"NSF and SPC", "000001010", nullptr, u".nsf/.nsfe/.spc", 1},
        {"defaults, high priority", "---------", u"1", u".ay/.gbs", 0x7FFFFFFF},
        {"priority switch off", "---------", u"0", u".ay/.gbs", 1},
        {"any non-zero is on", "-00000002", u"-1", u".ay/.vgm/.vgz", 0x7FFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh host for each case, so that no stored switch carries over into the next one.
        Host h;
        for (int i = 0; i < 9; ++i)
            if (c.switches[i] != '-')
                h.set(u"SupportExt", keys[i], std::u16string(1, c.switches[i]));
        if (c.highPriority != nullptr)
            h.set(u"SupportExt", u"HighPriority", c.highPriority);
        const rux::RuxModuleInfo* info = moduleInfo(h.module.get());
        // Packed 8-byte fields are read by value: binding a reference would be misaligned.
        const rux::WideChar* extensions = info->extensions;
        // With every switch off the list is an empty text, not a null pointer, so a host can read
        // it without a special case.
        ASSERT_NE(extensions, nullptr);
        EXPECT_EQ(std::u16string(extensions), c.extensions);
        EXPECT_EQ(info->priority, c.priority);
    }
}

TEST(Module, ChangesShowAtTheNextInfoCallInTheSameRecord) {
    Host h;
    rux::RuxModuleInfo* first = moduleInfo(h.module.get());
    EXPECT_EQ(first->priority, 1);
    h.set(u"SupportExt", u"HighPriority", u"1");
    h.set(u"SupportExt", u"EnableVGM", u"1");
    // The record must not change under a host that still holds it; stored changes wait for the
    // next info call.
    EXPECT_EQ(first->priority, 1);
    EXPECT_EQ(toUtf8(first->extensions), ".ay/.gbs");
    rux::RuxModuleInfo* second = moduleInfo(h.module.get());
    // The address stays the same, so from here on first shows the new values too.
    EXPECT_EQ(second, first);
    EXPECT_EQ(second->priority, 0x7FFFFFFF);
    EXPECT_EQ(toUtf8(second->extensions), ".ay/.gbs/.vgm/.vgz");
}
