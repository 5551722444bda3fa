// The Windows test host: loads zogme.rux (libgme linked in) with LoadLibraryW from a plug-ins
// subfolder and checks the boundary as a host built by another compiler sees it. It declares the
// operation tables itself, as plain tables of function pointers in slot order, and reads every
// record the plug-in hands over at its byte offsets, so a change of slot order, calling convention
// or packing in the plug-in shows up here even when its own declarations agree with themselves.
// Prints one line per check and a closing count; exits non-zero when any check fails.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "GmeFixtures.h"
#include "GzArchives.h"
#include "PluginFolder.h"
#include "SettingsTexts.h"

// wide() depends on this: it reinterprets char16_t tables as wchar_t, so with a 4-byte wchar_t
// every text comparison would read two characters as one.
static_assert(sizeof(wchar_t) == 2, "Windows wide strings are UTF-16");
// The pointer offsets used below hold only for 8-byte pointers: in the module info, the text at 48
// is followed directly by the next one at 56.
static_assert(sizeof(void*) == 8, "the boundary is 64-bit");

namespace {

// On 64-bit Windows the compiler accepts this keyword and still uses the single x64 convention, so
// it documents the boundary and would matter only in a 32-bit build.
#define CALL __stdcall

using zogme::gztest::Bytes;
using zogme::gztest::gzip;
using zogme::gztest::pattern;

constexpr int32_t kOk = 0;
// The COM codes E_NOINTERFACE and E_INVALIDARG have the top bit set, so they do not fit a positive
// int32_t. The cast makes them negative, as a COM result is, and a failed check prints 0x80004002
// as -2147467262.
constexpr int32_t kNoInterface = static_cast<int32_t>(0x80004002u);
constexpr int32_t kInvalidArg = static_cast<int32_t>(0x80070057u);

// The standard COM identifier of IUnknown. Identifiers are compared as raw bytes by sameGuid, so
// one wrong digit in any of the constants here makes a query fail rather than fail to compile.
constexpr GUID kIID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr GUID kIID_IRuxDecoderModule = {
    0x2F02A4B1, 0xF3FA, 0x4725, {0xAE, 0x31, 0x54, 0xEA, 0x8A, 0x1E, 0xB0, 0x95}};
constexpr GUID kIID_IRuxDecoder = {
    0xEAEF6826, 0xDE5A, 0x4D10, {0xA1, 0x70, 0x29, 0x6D, 0xB8, 0xC6, 0xFD, 0x53}};
constexpr GUID kIID_IRuxFile = {
    0xC3BCE8C9, 0x3F3E, 0x49D0, {0x82, 0x78, 0x60, 0x14, 0xD9, 0x66, 0x72, 0x74}};
constexpr GUID kIID_IRuxConfig = {
    0xD01D08E8, 0x9823, 0x48D9, {0x85, 0xE9, 0x4F, 0x37, 0xDC, 0xC0, 0x9E, 0xEF}};
constexpr GUID kIID_IRuxConfigFactory = {
    0xC5CF866A, 0x4A9B, 0x46E1, {0x9C, 0xA8, 0x30, 0x25, 0xD2, 0x07, 0x74, 0xE9}};
constexpr GUID kModuleId = {
    0x6522CFCA, 0xFA20, 0x42CB, {0xBA, 0x92, 0x28, 0x2D, 0x64, 0x62, 0x11, 0x7B}};

// A GUID is 16 bytes without padding, so a byte comparison is exact. A null first argument counts
// as different, which lets the callbacks pass on whatever pointer the plug-in gave them.
bool sameGuid(const GUID* a, const GUID& b) {
    return a != nullptr && std::memcmp(a, &b, sizeof(GUID)) == 0;
}

// ---- reporting

int passed = 0;
// Decides the exit code: wmain returns 0 only while this is still zero.
int failed = 0;

// Each check lands in exactly one of the two counters. The detail is printed only on failure, so a
// passing line stays short even though the caller has already built the text.
void check(bool ok, const std::string& name, const std::string& detail = "") {
    (ok ? passed : failed)++;
    const bool explain = !ok && !detail.empty();
    std::printf("%s %s%s%s\n", ok ? "ok  " : "FAIL", name.c_str(), explain ? ": " : "",
                explain ? detail.c_str() : "");
    // Flushed line by line, so the checks already made stay visible if the plug-in brings the
    // process down during the next one.
    std::fflush(stdout);
}

// Makes a wide text printable for a failure message, in quotes so that an empty text differs
// visibly from a null pointer, which prints as <null>.
std::string utf8(const wchar_t* s) {
    if (s == nullptr)
        return "<null>";
    // The length -1 makes the count include the terminating null: L"abc" gives n = 4, so the
    // string gets 3 characters and the second call writes its null onto the string's own
    // terminator. A failed conversion gives 0 and an empty text gives 1; both skip the second
    // call.
    const int n = WideCharToMultiByte(CP_UTF8, 0, s, -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n - 1 : 0, '\0');
    if (n > 1)
        WideCharToMultiByte(CP_UTF8, 0, s, -1, out.data(), n, nullptr, nullptr);
    return "\"" + out + "\"";
}

// The shared table is written in char16_t; on Windows that is the wide character's encoding.
const wchar_t* wide(const char16_t* s) {
    return reinterpret_cast<const wchar_t*>(s);
}

// Null equals only null here. A plug-in that hands over an empty text where null is expected, or
// the reverse, therefore fails the check.
bool sameText(const wchar_t* got, const wchar_t* want) {
    if (got == nullptr || want == nullptr)
        return got == want;
    return std::wcscmp(got, want) == 0;
}

// The detail is built before the comparison result is known, so a non-null got is read to its
// terminator even when the check passes.
void checkText(const wchar_t* got, const wchar_t* want, const std::string& name) {
    check(sameText(got, want), name, "got " + utf8(got) + ", want " + utf8(want));
}

// Copies the value out instead of casting the address, because fields need not be aligned: in the
// settings key rows the first pointer sits at offset 4. The caller must make sure that offset plus
// the size of T stays inside the record.
template <class T> T field(const void* record, size_t offset) {
    T value;
    std::memcpy(&value, static_cast<const uint8_t*>(record) + offset, sizeof value);
    return value;
}

// Both values must deduce to the same T, which is why callers write 0u, 1L or uint64_t{0}: a plain
// 0 against a uint32_t would not compile. The conversion to long long serves only the message.
template <class T> void checkEq(T got, T want, const std::string& name) {
    check(got == want, name,
          "got " + std::to_string(static_cast<long long>(got)) + ", want " +
              std::to_string(static_cast<long long>(want)));
}

// ---- the plug-in's operation tables, slot by slot

struct UnknownTable {
    // These three slots open every table on both sides of the boundary, so any object can be
    // counted or queried without knowing its full table. On 64-bit they take bytes 0 to 23.
    int32_t(CALL* QueryInterface)(void* self, const GUID* iid, void** out);
    uint32_t(CALL* AddRef)(void* self);
    uint32_t(CALL* Release)(void* self);
};

// The embedded UnknownTable fills slots 0 to 2, so GetModuleInfo is slot 3 at byte 24, Open is at
// 32, EnumConfig at 40 and ApplyConfig at 48. Moving a member here changes which plug-in function
// gets called.
struct ModuleTable {
    UnknownTable unknown;
    void(CALL* GetModuleInfo)(void* self, const void** out);
    uint32_t(CALL* Open)(void* self, const void* request, void* file, void* reserved, void** out);
    uint32_t(CALL* EnumConfig)(void* self, void* registrar);
    // Passes one setting in three forms at once. checkApply gives numbers that disagree with the
    // text to find out which form the plug-in uses.
    uint32_t(CALL* ApplyConfig)(void* self, const wchar_t* section, const wchar_t* key,
                                int64_t intValue, double floatValue, const wchar_t* value);
};

// The checks call Select, Render and the counting slots. Seek and Reserved are declared to
// complete the layout, and Seek also keeps Reserved in its place as the last slot.
struct DecoderTable {
    UnknownTable unknown;
    uint32_t(CALL* Select)(void* self, uint32_t song, const void** info, void* sink,
                           uint32_t option);
    uint32_t(CALL* Render)(void* self, void* buffer, uint32_t frames);
    int64_t(CALL* Seek)(void* self, uint64_t frame, uint32_t option);
    intptr_t(CALL* Reserved)(void* self, void* arg);
};

// An object as the boundary sees it: a pointer to its operation table first.
template <class Table> struct Object { const Table* table; };
using Module = Object<ModuleTable>;
using Decoder = Object<DecoderTable>;

// Works for modules and decoders alike, since both tables begin with the same three slots. The new
// count is returned, and the checks compare it exactly.
uint32_t addRef(void* object) {
    return static_cast<Object<UnknownTable>*>(object)->table->AddRef(object);
}
// When this returns 0 the object is gone and the pointer must not be used again.
uint32_t release(void* object) {
    return static_cast<Object<UnknownTable>*>(object)->table->Release(object);
}

// ---- the host's objects, each a table pointer and a count

template <class Table> struct HostObject {
    // Must stay the first member, and the type must stay free of virtual functions: the plug-in
    // reads the table pointer from the first 8 bytes of the object.
    const Table* table;
    // Starts at 1 for the test's own reference. Anything above 1 after a call is a reference the
    // plug-in still holds.
    LONG refs = 1;
};

// The plug-in sees an object only as void*, so T must be the type whose table holds this function.
// The cast back relies on the HostObject base lying at the start of T.
template <class T> uint32_t CALL hostAddRef(void* self) {
    return static_cast<uint32_t>(InterlockedIncrement(&static_cast<T*>(self)->refs));
}
// Host objects live on the test's stack: the count only has to come back to 1.
template <class T> uint32_t CALL hostRelease(void* self) {
    // Nothing is destroyed at zero. An extra Release by the plug-in therefore shows up as a wrong
    // count in a later check instead of a crash.
    return static_cast<uint32_t>(InterlockedDecrement(&static_cast<T*>(self)->refs));
}
// The shared query for host objects: it answers IUnknown and the type's own kIid, and stores null
// for everything else. A type that uses it must define kIid.
template <class T> int32_t CALL hostQuery(void* self, const GUID* iid, void** out) {
    if (out == nullptr)
        return kInvalidArg;
    if (sameGuid(iid, kIID_IUnknown) || sameGuid(iid, T::kIid)) {
        *out = self;
        // A pointer handed out through a query carries its own reference, which the receiver has
        // to release. Without this line a correct plug-in would take the count below 1.
        hostAddRef<T>(self);
        return kOk;
    }
    *out = nullptr;
    return kNoInterface;
}
// Instantiates the three functions for one host type. Being constexpr, it can fill the static
// tables at compile time.
template <class T> constexpr UnknownTable unknownTable() {
    return {&hostQuery<T>, &hostAddRef<T>, &hostRelease<T>};
}

// The store: texts kept under section and key; numbers read back from the text.
struct StoreTable {
    UnknownTable unknown;
    // Slots 3 to 10 follow the three counting slots. SetInt, SetFloat, GetStr, SetBin and GetBin
    // only count their calls, but they must be present so that GetInt, GetFloat and SetStr sit at
    // the right position.
    void(CALL* SetInt)(void*, const wchar_t*, const wchar_t*, int64_t);
    int64_t(CALL* GetInt)(void*, const wchar_t*, const wchar_t*, int64_t);
    void(CALL* SetFloat)(void*, const wchar_t*, const wchar_t*, double);
    double(CALL* GetFloat)(void*, const wchar_t*, const wchar_t*, double);
    void(CALL* SetStr)(void*, const wchar_t*, const wchar_t*, const wchar_t*);
    intptr_t(CALL* GetStr)(void*, const wchar_t*, const wchar_t*, wchar_t*, uint32_t,
                           const wchar_t*);
    void(CALL* SetBin)(void*, const wchar_t*, const wchar_t*, const void*, uint32_t);
    intptr_t(CALL* GetBin)(void*, const wchar_t*, const wchar_t*, void*, uint32_t);
};

struct Store : HostObject<StoreTable> {
    static constexpr GUID kIid = kIID_IRuxConfig;
    // The checks fill this directly to act as a user's saved settings, and clear it afterwards so
    // that the next check starts from the defaults.
    std::map<std::wstring, std::wstring> values; // "section/key"
    // Every SetStr in call order, including repeats, which the map alone would hide.
    std::vector<std::pair<std::wstring, std::wstring>> writes;
    std::vector<std::wstring> reads; // "GetInt section/key" or "GetFloat ..."
    // Bumped by the operations the plug-in is not expected to use; wmain requires it to be 0 at
    // the end.
    int otherCalls = 0;

    // Builds the lookup key, such as "SupportExt/EnableSPC". Case is kept, so "General" and
    // "general" are different sections. A null name becomes <null> instead of being passed to the
    // string constructor, where it would be undefined behaviour.
    static std::wstring where(const wchar_t* section, const wchar_t* key) {
        return std::wstring(section ? section : L"<null>") + L"/" + (key ? key : L"<null>");
    }
    // Returns null for a missing entry, which the getters turn into the caller's default. The
    // pointer leads into the map and holds until that entry is erased or the map is cleared.
    const std::wstring* find(const wchar_t* section, const wchar_t* key) const {
        auto it = values.find(where(section, key));
        return it == values.end() ? nullptr : &it->second;
    }
    static Store* of(void* self) { return static_cast<Store*>(self); }

    static void CALL SetInt(void* self, const wchar_t*, const wchar_t*, int64_t) {
        of(self)->otherCalls++;
    }
    // Numbers are parsed from the stored text in base 10, so "-96000" gives -96000. The default
    // applies only when the entry is missing: a stored text that does not start with a number
    // gives 0.
    static int64_t CALL GetInt(void* self, const wchar_t* section, const wchar_t* key,
                               int64_t def) {
        // Logged before the lookup, so a read that ends in the default is counted as well. The
        // checks on how often a setting is read depend on that.
        of(self)->reads.push_back(L"GetInt " + where(section, key));
        const std::wstring* text = of(self)->find(section, key);
        return text ? std::wcstoll(text->c_str(), nullptr, 10) : def;
    }
    static void CALL SetFloat(void* self, const wchar_t*, const wchar_t*, double) {
        of(self)->otherCalls++;
    }
    // Like GetInt, but parsed as a floating number: "0.5" gives 0.5, and a missing entry gives the
    // default.
    static double CALL GetFloat(void* self, const wchar_t* section, const wchar_t* key,
                                double def) {
        of(self)->reads.push_back(L"GetFloat " + where(section, key));
        const std::wstring* text = of(self)->find(section, key);
        return text ? std::wcstod(text->c_str(), nullptr) : def;
    }
    // A null value is stored as an empty text but logged as <null>, so the write log can still
    // tell the two apart.
    static void CALL SetStr(void* self, const wchar_t* section, const wchar_t* key,
                            const wchar_t* value) {
        of(self)->values[where(section, key)] = value ? value : L"";
        of(self)->writes.emplace_back(where(section, key), value ? value : L"<null>");
    }
    static intptr_t CALL GetStr(void* self, const wchar_t*, const wchar_t*, wchar_t*, uint32_t,
                                const wchar_t*) {
        of(self)->otherCalls++;
        return 0;
    }
    static void CALL SetBin(void* self, const wchar_t*, const wchar_t*, const void*, uint32_t) {
        of(self)->otherCalls++;
    }
    static intptr_t CALL GetBin(void* self, const wchar_t*, const wchar_t*, void*, uint32_t) {
        of(self)->otherCalls++;
        return 0;
    }
    // The order must match StoreTable member by member. SetInt and SetFloat have different
    // signatures and would be caught by the compiler if swapped, but an exchange of two slots with
    // the same type would not.
    static constexpr StoreTable kTable = {
        unknownTable<Store>(), SetInt, GetInt, SetFloat, GetFloat, SetStr, GetStr, SetBin, GetBin};
    // Only the table pointer is given, so refs keeps its starting value of 1.
    Store() : HostObject{&kTable} {}
};

struct FactoryTable {
    UnknownTable unknown;
    int32_t(CALL* CreateConfig)(void*, const GUID*, const GUID*, int32_t*, void*, void*, void**);
};

struct Factory : HostObject<FactoryTable> {
    static constexpr GUID kIid = kIID_IRuxConfigFactory;
    // Borrowed, not owned: the store must outlive the factory, as the declaration order in wmain
    // ensures.
    Store* store = nullptr;
    int calls = 0;
    // Once false it stays false, so one wrong call among several is still reported.
    bool argumentsAsExpected = true;

    // Stands for the host's way of giving out a store. It hands over the same Store on each call
    // and records what it was asked for.
    static int32_t CALL CreateConfig(void* self, const GUID* iid, const GUID* moduleId,
                                     int32_t* arg, void* reserved1, void* reserved2, void** out) {
        Factory* f = static_cast<Factory*>(self);
        f->calls++;
        // Joined with the earlier result by &&. The identifiers are compared by content, so the
        // plug-in may pass its own copies of them.
        f->argumentsAsExpected = f->argumentsAsExpected && sameGuid(iid, kIID_IRuxConfig) &&
                                 sameGuid(moduleId, kModuleId) && arg == nullptr &&
                                 reserved1 == nullptr && reserved2 == nullptr && out != nullptr;
        if (out == nullptr)
            return kInvalidArg;
        *out = f->store;
        // The new reference belongs to the caller. After the module is created the store's count
        // is therefore 2: one for the test and one for the module.
        hostAddRef<Store>(f->store);
        return kOk;
    }
    static constexpr FactoryTable kTable = {unknownTable<Factory>(), CreateConfig};
    explicit Factory(Store* s) : HostObject{&kTable}, store(s) {}
};

// The host object: offers its factory, when it has one, and nothing else.
struct Host : HostObject<UnknownTable> {
    // Null means a host that offers no store; checkEntry uses that to see the module run without
    // one.
    Factory* factory;
    // Clears the output before looking at the identifier, so each refusal leaves null behind. It
    // is written out instead of using hostQuery because it can hand over a different object, the
    // factory.
    static int32_t CALL Query(void* self, const GUID* iid, void** out) {
        Host* h = static_cast<Host*>(self);
        if (out == nullptr)
            return kInvalidArg;
        *out = nullptr;
        if (h->factory != nullptr && sameGuid(iid, kIID_IRuxConfigFactory)) {
            *out = h->factory;
            // Counted on the factory and not on the host, because the factory is the object handed
            // over. wmain checks that the entry function gave this reference back.
            hostAddRef<Factory>(h->factory);
            return kOk;
        }
        if (sameGuid(iid, kIID_IUnknown)) {
            *out = self;
            hostAddRef<Host>(self);
            return kOk;
        }
        return kNoInterface;
    }
    static constexpr UnknownTable kTable = {Query, hostAddRef<Host>, hostRelease<Host>};
    explicit Host(Factory* f) : HostObject{&kTable}, factory(f) {}
};

struct FileTable {
    UnknownTable unknown;
    // Read is slot 3, and the numbers in the reserved names are slot numbers too: Reserved6 is
    // slot 6, GetBuffer is slot 10 and Reserved11 is slot 11. They make it easy to check that
    // nothing has shifted.
    uint32_t(CALL* Read)(void*, void*, uint32_t);
    uint64_t(CALL* Seek)(void*, int64_t, uint32_t);
    uint64_t(CALL* GetSize)(void*);
    intptr_t(CALL* Reserved6)(void*, uintptr_t*);
    intptr_t(CALL* GetName)(void*, wchar_t*, uint32_t);
    intptr_t(CALL* Reserved8)(void*, uintptr_t*);
    intptr_t(CALL* Reserved9)(void*, uintptr_t*);
    uint32_t(CALL* GetBuffer)(void*, const uint8_t**, uint64_t*);
    intptr_t(CALL* Reserved11)(void*);
};

// A file held in memory, counting the calls the plug-in makes on it.
struct File : HostObject<FileTable> {
    static constexpr GUID kIid = kIID_IRuxFile;
    Bytes bytes;
    // May lie beyond the end after a Seek; Read then finds nothing left.
    uint64_t position = 0;
    int reads = 0;
    int seeks = 0;
    int buffers = 0;

    static File* of(void* self) { return static_cast<File*>(self); }
    // Gives as many bytes as are left, up to the size asked for, and returns that number. With 10
    // bytes and position 8, a request for 4 returns 2, and the next one returns 0.
    static uint32_t CALL Read(void* self, void* buffer, uint32_t size) {
        File* f = of(self);
        f->reads++;
        // Compared before subtracting, because the values are unsigned: a position past the end
        // would otherwise wrap round to a huge remainder.
        const uint64_t left = f->position < f->bytes.size() ? f->bytes.size() - f->position : 0;
        const uint32_t n = left < size ? static_cast<uint32_t>(left) : size;
        std::memcpy(buffer, f->bytes.data() + f->position, n);
        f->position += n;
        return n;
    }
    // Origin 1 counts from the current position and 2 from the end; any other value counts from
    // the start. In a file of 100 bytes, offset -10 with origin 2 gives 90.
    static uint64_t CALL Seek(void* self, int64_t offset, uint32_t origin) {
        File* f = of(self);
        f->seeks++;
        const int64_t base = origin == 1   ? static_cast<int64_t>(f->position)
                             : origin == 2 ? static_cast<int64_t>(f->bytes.size())
                                           : 0;
        const int64_t target = base + offset;
        // A target before the start is clamped to 0, while one past the end is kept as it is.
        f->position = target < 0 ? 0 : static_cast<uint64_t>(target);
        return f->position;
    }
    static uint64_t CALL GetSize(void* self) { return of(self)->bytes.size(); }
    // Fills three slots of the table. It writes 0 through the pointer so that the caller does not
    // go on with an uninitialised value.
    static intptr_t CALL Reserved(void*, uintptr_t* out) {
        if (out != nullptr)
            *out = 0;
        return 0;
    }
    // Answers with an empty name, so the plug-in gets no file extension to go by and has only the
    // content.
    static intptr_t CALL GetName(void*, wchar_t* buffer, uint32_t size) {
        if (buffer != nullptr && size > 0)
            buffer[0] = 0;
        return 0;
    }
    // Lends the bytes without copying them. They belong to this File and stay valid only as long
    // as it lives, so a decoder must not use them after checkOpen returns.
    static uint32_t CALL GetBuffer(void* self, const uint8_t** data, uint64_t* size) {
        File* f = of(self);
        f->buffers++;
        *data = f->bytes.data();
        *size = f->bytes.size();
        return 1;
    }
    static intptr_t CALL Reserved11(void*) { return 0; }
    static constexpr FileTable kTable = {unknownTable<File>(),
                                         Read,
                                         Seek,
                                         GetSize,
                                         Reserved,
                                         GetName,
                                         Reserved,
                                         Reserved,
                                         GetBuffer,
                                         Reserved11};
    // Takes its own copy of the content, so the same fixture can be opened several times, each
    // time with position and counters at zero.
    explicit File(Bytes b) : HostObject{&kTable}, bytes(std::move(b)) {}
};

struct RegistrarTable {
    UnknownTable unknown;
    // Each call passes one row by address. The row's layout is not declared here; checkSettings
    // reads it by offsets.
    intptr_t(CALL* AddSection)(void*, const void*);
    intptr_t(CALL* AddKey)(void*, const void*);
};

// The registrar is handed over directly and never queried; it keeps the row pointers.
struct Registrar : HostObject<RegistrarTable> {
    // unknownTable needs a kIid to compile, and this type has no identifier of its own here.
    static constexpr GUID kIid = kIID_IUnknown;
    // One letter per call, so the sequence across both kinds of row can be checked: sections have
    // to come before keys.
    std::string order;
    // Only addresses are kept, and they are read after EnumConfig has returned. That works because
    // the rows are expected to be static data of the plug-in, so they must be read before
    // FreeLibrary.
    std::vector<const uint8_t*> sections;
    std::vector<const uint8_t*> keys;
    static intptr_t CALL AddSection(void* self, const void* row) {
        static_cast<Registrar*>(self)->order += 'S';
        static_cast<Registrar*>(self)->sections.push_back(static_cast<const uint8_t*>(row));
        return 0;
    }
    static intptr_t CALL AddKey(void* self, const void* row) {
        static_cast<Registrar*>(self)->order += 'K';
        static_cast<Registrar*>(self)->keys.push_back(static_cast<const uint8_t*>(row));
        return 0;
    }
    static constexpr RegistrarTable kTable = {unknownTable<Registrar>(), AddSection, AddKey};
    Registrar() : HostObject{&kTable} {}
};

// ---- content builders

Bytes text(const char* s) {
    // The terminating null is left out, so the content is exactly the visible characters.
    return Bytes(s, s + std::strlen(s));
}

// ---- the checks

using CreateInstance = int32_t(CALL*)(const GUID*, void**, void*);

// DllMain answered its attach with success, or LoadLibraryW would have failed. mingw's runtime
// gives every DLL a TLS directory with callbacks, for which Wine refuses
// DisableThreadLibraryCalls, so thread notifications still arrive: a thread started and ended
// while the plug-in is loaded, taking and dropping a reference, must pass through them unharmed.
DWORD WINAPI referenceOnAnotherThread(void* module) {
    // Expects to find the count at 1, with no other thread using the module meanwhile. The &&
    // fixes the order, AddRef before Release. 7 differs from the failure code 1 and from the 0
    // that checkThreads starts with, so it can only come from a full run.
    return addRef(module) == 2 && release(module) == 1 ? 7 : 1;
}

// Must run while the test holds the module's only reference, because the thread checks exact
// counts.
void checkThreads(Module* module) {
    HANDLE thread = CreateThread(nullptr, 0, referenceOnAnotherThread, module, 0, nullptr);
    DWORD code = 0;
    // Each step runs only if the one before it worked, so no wait is made on a null handle. The
    // wait ends after 10 seconds, which turns a deadlock during thread start or exit into a failed
    // check instead of a hanging run.
    const bool ended = thread != nullptr && WaitForSingleObject(thread, 10000) == WAIT_OBJECT_0 &&
                       GetExitCodeThread(thread, &code);
    if (thread != nullptr)
        CloseHandle(thread);
    check(ended && code == 7,
          "DllMain: a thread started and ended while zogme.rux is loaded, "
          "AddRef and Release on it",
          "exit code " + std::to_string(code));
}

// Tests the entry function before the main run, with a module of its own that is released again
// here, so the counts checked later start fresh.
void checkEntry(CreateInstance create) {
    // A marker that is not null and never followed: only if the plug-in writes null on refusal
    // does the next check pass. Starting from null would hide a missing write.
    void* out = reinterpret_cast<void*>(1);
    checkEq(create(&kIID_IUnknown, &out, nullptr), kNoInterface,
            "rux_CreateInstance(IUnknown) answers no such interface");
    check(out == nullptr, "rux_CreateInstance(IUnknown) stores null");
    out = reinterpret_cast<void*>(1);
    checkEq(create(&kIID_IRuxDecoder, &out, nullptr), kNoInterface,
            "rux_CreateInstance(IRuxDecoder) answers no such interface");

    // A host object without a factory: the module runs on its own null store.
    Host bare(nullptr);
    out = nullptr;
    checkEq(create(&kIID_IRuxDecoderModule, &out, &bare), kOk,
            "rux_CreateInstance without a host store");
    // Without a module there is nothing to call. The failure has been counted by the checkEq
    // above.
    if (out == nullptr)
        return;
    auto* module = static_cast<Module*>(out);
    const void* info = nullptr;
    module->table->GetModuleInfo(module, &info);
    checkText(field<const wchar_t*>(info, 48), L".ay/.gbs", "null store: default extensions");
    // The same code 3 that checkApply expects with a real store, so the answer depends on the
    // setting and not on whether it could be saved.
    checkEq(module->table->ApplyConfig(module, L"SupportExt", L"EnableSPC", 1, 1.0, L"1"), 3u,
            "null store: ApplyConfig still answers 3");
    // Asked again after ApplyConfig: with nowhere to save EnableSPC the list stays as it was,
    // whereas checkApply sees .spc appear with a real store.
    module->table->GetModuleInfo(module, &info);
    checkText(field<const wchar_t*>(info, 48), L".ay/.gbs", "null store: keeps nothing");
    // Zero shows that neither GetModuleInfo nor ApplyConfig left a reference on the module.
    checkEq(release(module), 0u, "null store: the module's last Release returns 0");
    checkEq(bare.refs, 1L, "null store: the host object's count is back to 1");
}

// Requires the count to be 1 on entry and leaves it at 1. The refused queries at the end must not
// change it, and the last Release in wmain would show it if they did.
void checkReferences(Module* module) {
    checkEq(addRef(module), 2u, "module AddRef returns 2");
    checkEq(release(module), 1u, "module Release returns 1");
    void* out = nullptr;
    checkEq(module->table->unknown.QueryInterface(module, &kIID_IUnknown, &out), kOk,
            "module QueryInterface(IUnknown)");
    check(out == module, "module QueryInterface(IUnknown) gives the module itself");
    // The successful query took the count from 1 to 2, so this Release must return 1. A query that
    // forgot to count would give 0 here, and one that counted twice would give 2.
    checkEq(release(module), 1u, "module QueryInterface added exactly one reference");
    out = reinterpret_cast<void*>(1);
    checkEq(module->table->unknown.QueryInterface(module, &kIID_IRuxDecoder, &out), kNoInterface,
            "module QueryInterface(IRuxDecoder) answers no such interface");
    check(out == nullptr, "module QueryInterface(IRuxDecoder) stores null");
    checkEq(module->table->unknown.QueryInterface(module, &kIID_IRuxDecoderModule, nullptr),
            kInvalidArg, "module QueryInterface with a null out-pointer");
}

// Reads the record twice: first with an empty store, to pin each offset and default, then with
// settings changed behind the module's back, to see that it looks at the store again. It leaves
// the store empty.
void checkModuleInfo(Module* module, Store& store) {
    const void* info = nullptr;
    module->table->GetModuleInfo(module, &info);
    check(info != nullptr, "GetModuleInfo gives a record");
    if (info == nullptr)
        return;
    // The size covers everything read below: the last zero bytes run from 88 to 103, which makes
    // 104.
    checkEq(field<uint32_t>(info, 0), 104u, "module info: size 104 at 0");
    checkEq(field<uint32_t>(info, 4), 200u, "module info: version 200 at 4");
    checkEq(field<int32_t>(info, 8), 1, "module info: priority 1 at 8");
    checkEq(field<uint32_t>(info, 12), 0u, "module info: zero at 12");
    // Copied to a local first, since sameGuid wants an address and field returns a value.
    const GUID id = field<GUID>(info, 16);
    check(sameGuid(&id, kModuleId), "module info: module identifier at 16");
    checkText(field<const wchar_t*>(info, 32),
              L"game-music-emu Decoder v0.01 based on libgme 0.6.4",
              "module info: description at 32");
    const wchar_t* copyright = field<const wchar_t*>(info, 40);
    // The conditions are ordered so that a later one is reached only when its pointers are valid:
    // wcsstr gets the result of wcschr only after that was found not to be null.
    check(copyright != nullptr && std::wcsncmp(copyright, L"zogme.rux", 9) == 0 &&
              std::wcschr(copyright, L'\n') != nullptr &&
              std::wcsstr(std::wcschr(copyright, L'\n'), L"libgme") != nullptr,
          "module info: copyright at 40 names zogme.rux, then libgme on its second line",
          utf8(copyright));
    checkText(field<const wchar_t*>(info, 48), L".ay/.gbs", "module info: extensions at 48");
    checkText(field<const wchar_t*>(info, 56), L".ay/.gbs/.hes/.kss/.nsf/.nsfe/.sap",
              "module info: multi-song extensions at 56");
    checkEq(field<uint64_t>(info, 64), uint64_t{0}, "module info: zero at 64");
    checkEq(field<uint64_t>(info, 72), uint64_t{0}, "module info: zero at 72");
    checkEq(field<uint32_t>(info, 80), 1u, "module info: flag 1 at 80");
    checkEq(field<uint32_t>(info, 84), 1u, "module info: flag 1 at 84");
    uint8_t tail[16];
    std::memcpy(tail, static_cast<const uint8_t*>(info) + 88, 16);
    check(std::all_of(tail, tail + 16, [](uint8_t b) { return b == 0; }),
          "module info: zeros from 88 to 103");
    // The log has not been cleared since the store was created, so any earlier read of this key
    // would be counted too. Keep this before the second GetModuleInfo and before any other call
    // that reads the key.
    check(std::count(store.reads.begin(), store.reads.end(), L"GetInt SupportExt/HighPriority") ==
              1,
          "GetModuleInfo reads SupportExt/HighPriority from the host store once");

    // Written straight into the map, without ApplyConfig, so the module gets no notice. Turning on
    // VGM adds .vgm and .vgz, and turning off AY removes .ay from the default .ay/.gbs.
    store.values[L"SupportExt/EnableVGM"] = L"1";
    store.values[L"SupportExt/EnableAY"] = L"0";
    store.values[L"SupportExt/HighPriority"] = L"1";
    const void* again = nullptr;
    module->table->GetModuleInfo(module, &again);
    // The record is one object that is refilled: a host that keeps the pointer sees the new
    // values, and info must not be expected to hold the old ones after this call.
    check(again == info, "GetModuleInfo gives the same record again");
    checkText(field<const wchar_t*>(again, 48), L".gbs/.vgm/.vgz",
              "module info: extensions follow the store");
    // The largest int32_t, in place of the priority 1 seen with the setting absent.
    checkEq(field<int32_t>(again, 8), 0x7FFFFFFF, "module info: HighPriority gives 0x7FFFFFFF");
    // Later checks expect defaults; checkApply, for one, would otherwise find .vgm in its
    // extension list.
    store.values.clear();
}

// Collects the rows through the registrar, then proves their spacing before reading any field,
// since every later offset depends on it.
void checkSettings(Module* module) {
    Registrar registrar;
    checkEq(module->table->EnumConfig(module, &registrar), 1u, "EnumConfig returns 1");
    // The expected text is SS followed by fifteen K, 17 letters in all.
    check(registrar.order == "SS" + std::string(15, 'K'), "EnumConfig: 2 sections, then 15 keys",
          "order " + registrar.order);
    checkEq(registrar.refs, 1L, "EnumConfig keeps no reference to the registrar");
    using zogme::test::kExpectedKeys;
    using zogme::test::kExpectedSections;
    // Guards the indexing below, both into the collected rows, including row 0, and into the
    // expected tables. A wrong count has already failed the order check.
    if (registrar.sections.size() != std::size(kExpectedSections) ||
        registrar.keys.size() != std::size(kExpectedKeys))
        return;

    // Rows of 24 and 76 bytes, one static table each, closed by a row without a name.
    bool contiguous = true;
    // Each row must start a fixed distance from the first: with 76-byte keys, the third one lies
    // at the first plus 152.
    for (size_t i = 0; i < registrar.sections.size(); ++i)
        contiguous = contiguous && registrar.sections[i] == registrar.sections[0] + 24 * i;
    for (size_t i = 0; i < registrar.keys.size(); ++i)
        contiguous = contiguous && registrar.keys[i] == registrar.keys[0] + 76 * i;
    check(contiguous, "settings rows are 24 and 76 bytes apart, in one table each");
    if (!contiguous)
        return; // other row sizes: the fields are not where a host reads them
    // Looks at the row after the last one reported: 2 sections of 24 bytes put it at 48, and 15
    // keys of 76 bytes at 1140. The section name is at offset 0 in a section row and at 4 in a key
    // row, after the type.
    check(field<const wchar_t*>(registrar.sections[0] + 48, 0) == nullptr &&
              field<const wchar_t*>(registrar.keys[0] + 76 * 15, 4) == nullptr,
          "settings tables end with a row whose section name is null");

    for (size_t i = 0; i < std::size(kExpectedSections); ++i) {
        const auto& want = kExpectedSections[i];
        const uint8_t* row = registrar.sections[i];
        const std::string name = "section " + std::to_string(i + 1) + " " + utf8(wide(want.name));
        checkText(field<const wchar_t*>(row, 0), wide(want.name), name + ": name at 0");
        checkText(field<const wchar_t*>(row, 8), wide(want.displayName),
                  name + ": display name at 8");
        checkText(field<const wchar_t*>(row, 16), wide(want.description),
                  name + ": description at 16");
    }
    for (size_t i = 0; i < std::size(kExpectedKeys); ++i) {
        const auto& want = kExpectedKeys[i];
        const uint8_t* row = registrar.keys[i];
        const std::string name = "key " + std::to_string(i + 1) + " " + utf8(wide(want.key));
        // Gathers every mismatch of the row, so one failed line names all the wrong offsets. Empty
        // means the row is right.
        std::string wrong;
        // Nine pointers of 8 bytes follow the 4-byte type without padding, at 4, 12 and so on to
        // 68. The last ends at 76, which is the row size.
        const std::pair<size_t, const char16_t*> texts[] = {
            {4, want.section},       {12, want.key},          {20, want.displayName},
            {28, want.defaultValue}, {36, want.minimum},      {44, want.maximum},
            {52, want.choiceValues}, {60, want.choiceLabels}, {68, want.description}};
        if (field<int32_t>(row, 0) != want.type)
            wrong += " type " + std::to_string(field<int32_t>(row, 0));
        for (const auto& [offset, text] : texts)
            if (!sameText(field<const wchar_t*>(row, offset), wide(text)))
                wrong += " at " + std::to_string(offset) + " " +
                         utf8(field<const wchar_t*>(row, offset));
        check(wrong.empty(), name + ": type and the nine texts", wrong);
    }
}

// Each case expects a code and exactly one stored text. Even the settings answered with 0 must be
// stored, as the last two cases show.
void checkApply(Module* module, Store& store) {
    struct Case {
        const wchar_t* section;
        const wchar_t* key;
        const wchar_t* value;
        uint32_t code;
    };
    // The second and third cases differ only in the case of one letter, G against g, and expect 2
    // against 0: section names are matched exactly.
    const Case cases[] = {
        {L"SupportExt", L"EnableSPC", L"1", 3},
        {L"General", L"Treble", L"-20", 2},
        {L"general", L"Treble", L"-20", 0},
        {L"Playback", L"Volume", L"0.5", 0},
    };
    for (const Case& c : cases) {
        // Leaves only this case's writes in the log, so a size of 1 below means stored once. The
        // values stay, because the check after the loop needs them.
        store.writes.clear();
        const std::string name =
            "ApplyConfig(" + utf8(c.section) + ", " + utf8(c.key) + ", " + utf8(c.value) + ")";
        // The integer and floating arguments are unrelated to the text: only the text counts.
        checkEq(module->table->ApplyConfig(module, c.section, c.key, 12345, 6.5, c.value), c.code,
                name + " answers " + std::to_string(c.code));
        check(store.writes.size() == 1 &&
                  store.writes[0].first == std::wstring(c.section) + L"/" + c.key &&
                  store.writes[0].second == c.value,
              name + " stores the text");
    }
    // EnableSPC was stored as "1" by the first case, so .spc joins the defaults. This is the way
    // back from ApplyConfig through the store to the record.
    const void* info = nullptr;
    module->table->GetModuleInfo(module, &info);
    checkText(field<const wchar_t*>(info, 48), L".ay/.gbs/.spc",
              "ApplyConfig(SupportExt, EnableSPC) reaches the next module info");
    store.values.clear();
}

// Opens content as a host file, as libgme itself plays it: the song count, the rate of song 1
// and its first tenth of a second, which must not be silent (every fixture sounds at once).
void checkOpen(Module* module, Store& store, const std::string& name, const Bytes& content,
               uint32_t expectedSongs, const uint8_t* request, uint32_t expectedRate) {
    // Lives on this function's stack, so the decoder has to be released before it returns.
    File file(content);
    void* out = reinterpret_cast<void*>(1);
    // The check on General/Bass below counts exactly one read, so reads from earlier opens must
    // go.
    store.reads.clear();
    const uint32_t songs = module->table->Open(module, request, &file, nullptr, &out);
    checkEq(songs, expectedSongs,
            name + ": Open answers " + std::to_string(expectedSongs) + " songs");
    // Made before the branch for refused files: the settings are read even when the content turns
    // out not to be music.
    check(std::count(store.reads.begin(), store.reads.end(), L"GetFloat General/Bass") == 1,
          name + ": the decoder read its settings from the host store");
    // 1F 8B are the two bytes that open gzip data. Only such content must have used Read and Seek;
    // for plain content the test leaves the way of reading open.
    if (content.size() >= 2 && content[0] == 0x1F && content[1] == 0x8B)
        check(file.reads > 0 && file.seeks > 0, name + ": read through the host file's Read/Seek");
    // A refusal must leave nothing behind: a null decoder in place of the marker, and no reference
    // on the file.
    if (expectedSongs == 0) {
        check(out == nullptr, name + ": a refused file gives a null decoder");
        checkEq(file.refs, 1L, name + ": the host file's count is back to 1");
        return;
    }
    // Both null and the untouched marker fail. The return right after keeps either from being
    // called as a decoder.
    check(out != nullptr && out != reinterpret_cast<void*>(1), name + ": Open gives a decoder");
    if (out == nullptr || out == reinterpret_cast<void*>(1))
        return;
    auto* decoder = static_cast<Decoder*>(out);
    const void* info = nullptr;
    // Songs are numbered from 1 here. The null sink and option 0 ask for nothing extra.
    checkEq(decoder->table->Select(decoder, 1, &info, nullptr, 0), 1u, name + ": Select(1)");
    if (info != nullptr) {
        checkEq(field<uint32_t>(info, 8), expectedSongs, name + ": song count at 8");
        checkEq(field<uint32_t>(info, 16), expectedRate,
                name + ": at " + std::to_string(expectedRate) + " Hz");
    }
    // Two 16-bit samples per frame: at 44100 Hz a tenth of a second is 4410 frames, or 8820
    // samples. The vector starts at zero, so a sample that is not zero must have been written by
    // Render.
    std::vector<int16_t> pcm(2 * (expectedRate / 10));
    // Render counts in frames, not samples, hence the half. Passing the full size would let it
    // write past the buffer.
    const uint32_t frames =
        decoder->table->Render(decoder, pcm.data(), static_cast<uint32_t>(pcm.size() / 2));
    checkEq(frames, expectedRate / 10, name + ": renders a tenth of a second");
    check(std::any_of(pcm.begin(), pcm.end(), [](int16_t v) { return v != 0; }),
          name + ": and it is not silent");
    // Comes before the file's count is checked, because the decoder may hold the file for as long
    // as it lives.
    checkEq(release(decoder), 0u, name + ": the decoder's last Release returns 0");
    checkEq(file.refs, 1L, name + ": the host file's count is back to 1");
}

void checkOpens(Module* module, Store& store) {
    namespace fx = zogme::fixtures;
    const Bytes nsf = fx::nsf();
    checkOpen(module, store, "NSF", nsf, fx::kNsfDefaultSongs, nullptr, 44100);
    checkOpen(module, store, "not music", text("zogme: no music in these bytes"), 0, nullptr,
              44100);

    // Only the sample rate at offset 16 of the request is read; the size field is left wrong.
    uint8_t request[100];
    // Fills the whole request with a pattern, so a plug-in that used any field besides the rate
    // would be working with nonsense, and the checks would be likely to show it.
    std::memset(request, 0xA5, sizeof request);
    const uint32_t rate = 48000;
    // Copied as bytes because the buffer is a plain byte array with no promised alignment.
    std::memcpy(request + 16, &rate, 4);
    checkOpen(module, store, "request for 48000 Hz", nsf, fx::kNsfDefaultSongs, request, 48000);

    // The request still asks for 48000, yet 96000 is expected: a negative rate in the store
    // overrides the request, and its size without the sign is the rate used.
    store.values[L"General/SampleRate"] = L"-96000";
    checkOpen(module, store, "SampleRate -96000 in the store", nsf, fx::kNsfDefaultSongs, request,
              96000);
    store.values.clear();

    // The rate expected here is 44100 again, which needs both the cleared store above and the null
    // request.
    checkOpen(module, store, "gzip SPC", gzip(fx::spc()), 1, nullptr, 44100);

    // Expecting 1 song shows that the directory entry is passed over and the first real file is
    // played. The second file holds plain text, so choosing it would be refused.
    const Bytes tar = zogme::gztest::TarWriter()
                          .directory("music/")
                          .file("music/song.vgm", fx::vgm())
                          .file("music/other.spc", text("the second file"))
                          .finish();
    checkOpen(module, store, "gzip tar, directory first", gzip(tar), 1, nullptr, 44100);
}

// A record read at the wrong offsets can hand the host a wild pointer. Wine's debugger would
// take over such a crash and the program's status would read as success; report it instead.
LONG WINAPI reportCrash(EXCEPTION_POINTERS* e) {
    // Runs as the process's last-chance handler, so it prints what it knows and ends the process
    // without returning to the faulting code.
    std::printf("FAIL the host crashed: exception 0x%08lx at %p\n",
                static_cast<unsigned long>(e->ExceptionRecord->ExceptionCode),
                e->ExceptionRecord->ExceptionAddress);
    // The crash counts as one more failure, added only in the output because nothing reads the
    // counter afterwards.
    std::printf("%d passed, %d failed\n", passed, failed + 1);
    // TerminateProcess does not flush the C library's buffers, so without this the two lines could
    // be lost.
    std::fflush(stdout);
    // Exit code 3 sets a crash apart from 1, which stands for failed checks.
    TerminateProcess(GetCurrentProcess(), 3);
    // Not reached after the process has ended; the function's type needs a return value.
    return EXCEPTION_EXECUTE_HANDLER;
}

} // namespace

int wmain() {
    // Installed before the plug-in is loaded, so a crash in its start-up code is reported too.
    SetUnhandledExceptionFilter(reportCrash);
    const std::wstring path = zogme::wintest::pluginPath();
    HMODULE plugin = LoadLibraryW(path.c_str());
    check(plugin != nullptr, "LoadLibraryW(plugins\\zogme.rux) by its full path, alone there",
          "error " + std::to_string(GetLastError()));
    // Nothing else can be checked without the DLL, so the closing count is printed here as well
    // and the run ends as failed.
    if (plugin == nullptr) {
        std::printf("%d passed, %d failed\n", passed, failed);
        return 1;
    }
    auto create = reinterpret_cast<CreateInstance>(
        reinterpret_cast<void*>(GetProcAddress(plugin, "rux_CreateInstance")));
    check(create != nullptr, "GetProcAddress(rux_CreateInstance), undecorated");

    if (create != nullptr) {
        checkEntry(create);

        // Store, factory and host are declared in this order because each points to the one
        // before; they are destroyed in reverse.
        Store store;
        Factory factory(&store);
        Host host(&factory);
        void* out = nullptr;
        checkEq(create(&kIID_IRuxDecoderModule, &out, &host), kOk,
                "rux_CreateInstance(IRuxDecoderModule) with a host store");
        // Read right after creation, while any call must have come from the entry function itself.
        check(factory.calls == 1 && factory.argumentsAsExpected,
              "CreateConfig called once, for IRuxConfig and the module identifier, nulls "
              "elsewhere");
        checkEq(factory.refs, 1L, "the entry released the factory");
        // Two means the test's own reference and the module's. Three would be a reference leaked
        // on the way through the factory.
        checkEq(store.refs, 2L, "the module holds one reference to the host store");
        if (out != nullptr) {
            auto* module = static_cast<Module*>(out);
            // The order matters: the reference and thread checks expect a count of 1, and
            // checkModuleInfo needs a read log without earlier reads of HighPriority. Each check
            // that fills the store clears it again before the next begins.
            checkReferences(module);
            checkThreads(module);
            checkModuleInfo(module, store);
            checkSettings(module);
            checkApply(module, store);
            checkOpens(module, store);
            // Zero proves that no check and no decoder left a reference on the module; the pointer
            // is dead from here on.
            checkEq(release(module), 0u, "the module's last Release returns 0");
        }
        // Only the last Release of the module can bring this from 2 back to 1, so it is checked
        // after it.
        checkEq(store.refs, 1L, "the module released the host store");
        checkEq(host.refs, 1L, "the host object's count is back to 1");
        checkEq(store.otherCalls, 0, "no store operation beyond GetInt, GetFloat and SetStr");
    }
    // Comes last, when every object of the plug-in has been released: its code, tables and texts
    // leave memory with it.
    check(FreeLibrary(plugin) != 0, "FreeLibrary(zogme.rux)");

    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
