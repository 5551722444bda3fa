// The rest of what the player hands the plug-in: the host object with its configuration
// factory, a settings registrar and a tag sink, both recording what they receive.
#pragma once

#include <string>
#include <vector>

#include "RuxPtr.h"
#include "boundary/ZoRuxUnknownImpl.h"

namespace ruxhost {

// Yields one store for every module (or none, leaving the out-pointer null).
class HostConfigFactory final : public rux::ZoRuxUnknownImpl<rux::IRuxConfigFactory> {
public:
    static RuxPtr<HostConfigFactory> create(rux::IRuxConfig* store);

    rux::Result RUX_CALL CreateConfig(const rux::Guid* iid, const rux::Guid* moduleId, int32_t* arg,
                                      void* reserved1, void* reserved2,
                                      rux::IRuxConfig** out) override;

    int calls() const { return calls_; }
    const rux::Guid& lastModuleId() const { return lastModuleId_; }

private:
    explicit HostConfigFactory(rux::IRuxConfig* store);
    ~HostConfigFactory() override = default;

    RuxPtr<rux::IRuxConfig> store_;
    int calls_ = 0;
    rux::Guid lastModuleId_{};
};

// The object handed to rux_CreateInstance; offers a configuration factory when it has one.
class HostObject final : public rux::ZoRuxUnknownImpl<rux::IUnknown> {
public:
    static RuxPtr<HostObject> create(rux::IRuxConfigFactory* factory);
    rux::Result RUX_CALL QueryInterface(const rux::Guid* iid, void** out) override;

private:
    explicit HostObject(rux::IRuxConfigFactory* factory);
    ~HostObject() override = default;

    RuxPtr<rux::IRuxConfigFactory> factory_;
};

// Text fields of a registered row, copied (null fields become nullopt-like empty markers).
struct WideField {
    bool present = false;
    std::u16string text;
};
WideField field(const rux::WideChar* s);

class RecordingRegistrar final : public rux::ZoRuxUnknownImpl<rux::IRuxConfigRegistrar> {
public:
    static RuxPtr<RecordingRegistrar> create() {
        return RuxPtr<RecordingRegistrar>(new RecordingRegistrar());
    }
    rux::HostInt RUX_CALL AddSection(const rux::RuxConfigSection* section) override;
    rux::HostInt RUX_CALL AddKey(const rux::RuxConfigKey* key) override;

    // The rows exactly as handed over, in order ('S' section, 'K' key).
    std::vector<const rux::RuxConfigSection*> sections;
    std::vector<const rux::RuxConfigKey*> keys;
    std::string order;

private:
    RecordingRegistrar() = default;
    ~RecordingRegistrar() override = default;
};

class RecordingTagSink final : public rux::ZoRuxUnknownImpl<rux::IRuxTagSink> {
public:
    struct Value {
        std::u16string name;
        int32_t a;
        std::string value;
        int32_t b;
    };
    static RuxPtr<RecordingTagSink> create() {
        return RuxPtr<RecordingTagSink>(new RecordingTagSink());
    }

    rux::HostInt RUX_CALL BeginTags(uintptr_t a, uintptr_t b, uintptr_t c, uint32_t d) override;
    rux::HostInt RUX_CALL Reserved4() override { return unexpected(); }
    rux::HostInt RUX_CALL Reserved5() override { return unexpected(); }
    rux::HostInt RUX_CALL Reserved6() override { return unexpected(); }
    rux::HostInt RUX_CALL Reserved7() override { return unexpected(); }
    rux::HostInt RUX_CALL Reserved8() override { return unexpected(); }
    rux::HostInt RUX_CALL Reserved9() override { return unexpected(); }
    rux::HostInt RUX_CALL SetTagValue(const rux::WideChar* name, int32_t a, const char* value,
                                      int32_t b) override;

    void clear();
    // The value of a tag, "" when it was not reported.
    std::string valueOf(const std::u16string& name) const;

    int beginCalls = 0;
    bool beginArgsAllZero = true;
    int unexpectedCalls = 0;
    std::vector<Value> values;

private:
    RecordingTagSink() = default;
    ~RecordingTagSink() override = default;
    rux::HostInt unexpected() {
        ++unexpectedCalls;
        return 0;
    }
};

} // namespace ruxhost
