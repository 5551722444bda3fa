/*
 * Implements the host objects a plug-in meets at start-up and while it reports. A plug-in queries
 * the host object for a configuration factory, and that factory hands out one shared store
 * whatever module identifier it is given. The registrar and the tag sink record what they receive,
 * for the host to inspect afterwards.
 */
#include "HostObjects.h"

namespace ruxhost {

HostConfigFactory::HostConfigFactory(rux::IRuxConfig* store)
    : store_(RuxPtr<rux::IRuxConfig>::share(store)) {}

RuxPtr<HostConfigFactory> HostConfigFactory::create(rux::IRuxConfig* store) {
    return RuxPtr<HostConfigFactory>(new HostConfigFactory(store));
}

rux::Result RUX_CALL HostConfigFactory::CreateConfig(const rux::Guid* iid,
                                                     const rux::Guid* moduleId, int32_t*, void*,
                                                     void*, rux::IRuxConfig** out) {
    // Counted, and the identifier kept, before the checks below, so refused requests also show in
    // calls() and lastModuleId().
    ++calls_;
    if (moduleId != nullptr)
        lastModuleId_ = *moduleId;
    if (out == nullptr || iid == nullptr || *iid != rux::kIID_IRuxConfig)
        return rux::kInvalidArg;
    if (!store_)
        return rux::kNoInterface;
    store_.copyTo(out);
    return rux::kOk;
}

HostObject::HostObject(rux::IRuxConfigFactory* factory)
    : factory_(RuxPtr<rux::IRuxConfigFactory>::share(factory)) {}

RuxPtr<HostObject> HostObject::create(rux::IRuxConfigFactory* factory) {
    return RuxPtr<HostObject>(new HostObject(factory));
}

rux::Result RUX_CALL HostObject::QueryInterface(const rux::Guid* iid, void** out) {
    // The factory is a separate object, so its pointer is handed out instead of this one. Other
    // identifiers and null arguments go to the base class.
    if (out != nullptr && iid != nullptr && *iid == rux::kIID_IRuxConfigFactory) {
        factory_.copyTo(out);
        return factory_ ? rux::kOk : rux::kNoInterface;
    }
    return ZoRuxUnknownImpl::QueryInterface(iid, out);
}

WideField field(const rux::WideChar* s) {
    WideField f;
    // Tells a null field from an empty one, as text is empty for both.
    f.present = s != nullptr;
    if (s != nullptr)
        f.text = s;
    return f;
}

rux::HostInt RUX_CALL RecordingRegistrar::AddSection(const rux::RuxConfigSection* section) {
    // Keeps the pointer, not a copy, so the row must outlive its use here. A section followed by
    // two keys leaves order as "SKK".
    sections.push_back(section);
    order += 'S';
    return 1;
}

rux::HostInt RUX_CALL RecordingRegistrar::AddKey(const rux::RuxConfigKey* key) {
    keys.push_back(key);
    order += 'K';
    return 1;
}

rux::HostInt RUX_CALL RecordingTagSink::BeginTags(uintptr_t a, uintptr_t b, uintptr_t c,
                                                  uint32_t d) {
    ++beginCalls;
    // Once false, it stays false until clear().
    beginArgsAllZero = beginArgsAllZero && a == 0 && b == 0 && c == 0 && d == 0;
    return 0;
}

rux::HostInt RUX_CALL RecordingTagSink::SetTagValue(const rux::WideChar* name, int32_t a,
                                                    const char* value, int32_t b) {
    values.push_back({name != nullptr ? name : u"", a, value != nullptr ? value : "", b});
    return 0;
}

void RecordingTagSink::clear() {
    beginCalls = 0;
    beginArgsAllZero = true;
    unexpectedCalls = 0;
    values.clear();
}

std::string RecordingTagSink::valueOf(const std::u16string& name) const {
    // The first match wins when a tag was reported more than once.
    for (const Value& v : values)
        if (v.name == name)
            return v.value;
    return "";
}

} // namespace ruxhost
