/*
 * Loads the decoder plug-in, hands it a configuration factory backed by the settings file, and
 * turns what the module reports into plain UTF-8 structures. The constructor must finish all its
 * steps before any query can run, since the queries call the module it obtained. Module details
 * and settings are asked for afresh on each call. The search for extension switches combines both:
 * it takes the switches from the real module's settings and tries them on a second module with a
 * store of its own.
 */
#include "plugin/PluginHost.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include "HostObjects.h"
#include "WideText.h"
#include "text/Text.h"

namespace ruxplay {

using ruxhost::RuxPtr;
using ruxhost::toUtf8;

namespace {

// Empty parts are dropped: "a//b" split at '/' gives "a" and "b". When no separator is left, end
// becomes the text's size, and start then passes it, which ends the loop.
std::vector<std::string> splitList(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = std::min(text.find(separator, start), text.size());
        if (end > start)
            parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

std::vector<std::string> extensionList(const rux::WideChar* text) {
    std::vector<std::string> list;
    for (std::string& ext : splitList(lowerAscii(toUtf8(text)), '/'))
        list.push_back(std::move(ext));
    return list;
}

} // namespace

// A dot counts only inside the last path part and not as its first character: "x.NSF" gives
// ".nsf", while "/a.b/c" and "/a/.hidden" give "".
std::string extensionOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
        dot == (slash == std::string::npos ? 0 : slash + 1))
        return "";
    return lowerAscii(path.substr(dot));
}

std::string stemOf(const std::string& path) {
    std::string name = std::filesystem::path(path).filename().string();
    // The second pass runs only after a ".gz": "x.nsf.gz" becomes "x.nsf", then "x", while
    // "a.b.nsf" stops at "a.b".
    for (int pass = 0; pass < 2; ++pass) {
        const std::string ext = extensionOf(name);
        if (ext.empty() || name.size() == ext.size())
            break;
        name.erase(name.size() - ext.size());
        if (ext != ".gz")
            break;
    }
    return name;
}

// The first tag of that name wins; a missing tag and an empty one both give "".
std::string SongInfo::tag(const std::string& name) const {
    for (const auto& [tagName, value] : tags)
        if (tagName == name)
            return value;
    return "";
}

// The factory and host object must exist before the module is created, because the module gets its
// store through them. The members are declared in the same order, so on destruction module_ lets
// go first and library_ goes last.
PluginHost::PluginHost(const std::string& pluginPath, const std::string& configDir, Warn warn) {
    if (!library_.load(pluginPath))
        throw Error("cannot load the plug-in " + pluginPath + ": " + library_.error());
    factory_ = IniConfigFactory::create(configDir, std::move(warn));
    hostObject_ = ruxhost::HostObject::create(factory_.get());
    const rux::Result result = library_.createModule(hostObject_.get(), module_);
    if (result != rux::kOk || !module_)
        throw Error("the plug-in " + pluginPath + " gives no decoder module");
    // A null store means CreateConfig was not called while the module was being created; the other
    // methods count on a store from here on.
    if (factory_->store() == nullptr)
        throw Error("the plug-in " + pluginPath + " did not ask for its settings store");
}

ModuleView PluginHost::moduleInfo() const {
    // The call's result is not looked at, so the null start value is what shows that nothing was
    // given; the view then stays empty.
    rux::RuxModuleInfo* info = nullptr;
    module_->GetModuleInfo(&info);
    ModuleView view;
    if (info == nullptr)
        return view;
    view.description = toUtf8(info->description);
    view.copyright = toUtf8(info->copyright);
    view.identifier = guidText(info->moduleId);
    view.extensions = extensionList(info->extensions);
    view.multiSongExtensions = extensionList(info->multiSongExtensions);
    view.priority = info->priority;
    return view;
}

std::vector<SettingSection> PluginHost::settings() const {
    auto registrar = ruxhost::RecordingRegistrar::create();
    module_->EnumConfig(registrar.get());
    std::vector<SettingSection> sections;
    // Finds a section by name or adds it at the end, which keeps the order of registration. The
    // reference holds only until the next section is added, as the vector may move.
    auto sectionNamed = [&sections](const std::string& name) -> SettingSection& {
        for (SettingSection& s : sections)
            if (s.name == name)
                return s;
        sections.push_back(SettingSection{name, "", "", {}});
        return sections.back();
    };
    for (const rux::RuxConfigSection* row : registrar->sections) {
        if (row == nullptr || row->name == nullptr)
            continue;
        SettingSection& s = sectionNamed(toUtf8(row->name));
        s.displayName = toUtf8(row->displayName);
        s.description = toUtf8(row->description);
    }
    for (const rux::RuxConfigKey* row : registrar->keys) {
        if (row == nullptr || row->section == nullptr || row->key == nullptr)
            continue;
        SettingKey k;
        k.type = row->type;
        k.section = toUtf8(row->section);
        k.key = toUtf8(row->key);
        k.displayName = toUtf8(row->displayName);
        // A missing default and an empty one both need telling apart, so the flag is kept beside
        // the text.
        k.hasDefault = row->defaultValue != nullptr;
        k.defaultValue = toUtf8(row->defaultValue);
        k.hasMinimum = row->minimum != nullptr;
        k.minimum = toUtf8(row->minimum);
        k.hasMaximum = row->maximum != nullptr;
        k.maximum = toUtf8(row->maximum);
        k.choices = splitList(toUtf8(row->choiceValues), '\t');
        k.labels = splitList(toUtf8(row->choiceLabels), '\t');
        k.description = toUtf8(row->description);
        // A key whose section was never registered still appears, under a section that has only a
        // name.
        sectionNamed(k.section).keys.push_back(std::move(k));
    }
    return sections;
}

std::map<std::string, ExtensionSwitch> PluginHost::extensionSwitches() const {
    std::map<std::string, ExtensionSwitch> result;
    // The trial module works on this store, so the user's settings file is not changed. The locals
    // are destroyed in reverse order, the probe before the objects it was given.
    auto scratch = ruxhost::HostStore::create();
    auto factory = ruxhost::HostConfigFactory::create(scratch.get());
    auto host = ruxhost::HostObject::create(factory.get());
    RuxPtr<rux::IRuxDecoderModule> probe;
    if (library_.createModule(host.get(), probe) != rux::kOk || !probe)
        return result;

    std::vector<std::pair<std::u16string, std::u16string>> switches;
    for (const SettingSection& section : settings())
        for (const SettingKey& key : section.keys)
            if (key.type == rux::kKeySwitch)
                switches.emplace_back(ruxhost::toUtf16(key.section), ruxhost::toUtf16(key.key));
    // With every switch off, the list taken next holds just the extensions that need no switch.
    for (const auto& [section, key] : switches)
        scratch->set(section, key, u"0");

    auto listed = [&probe] {
        rux::RuxModuleInfo* info = nullptr;
        probe->GetModuleInfo(&info);
        const auto list =
            info != nullptr ? extensionList(info->extensions) : std::vector<std::string>();
        return std::set<std::string>(list.begin(), list.end());
    };
    const std::set<std::string> base = listed();
    for (const auto& [section, key] : switches) {
        scratch->set(section, key, u"1");
        // Extensions already in the base list are left out, and the first switch that adds one
        // keeps it. If a switch adds .nsf and .nsfe, both point to it.
        for (const std::string& ext : listed())
            if (base.count(ext) == 0 && result.count(ext) == 0)
                result[ext] = ExtensionSwitch{toUtf8(section), toUtf8(key)};
        // Turned off again so that the next round shows the effect of one switch alone.
        scratch->set(section, key, u"0");
    }
    return result;
}

// ext is looked up as it stands, so it must be in lower case with its dot, as extensionOf gives
// it. Each call creates a new trial module.
std::string PluginHost::switchCommand(const std::string& ext) const {
    const auto switches = extensionSwitches();
    const auto it = switches.find(ext);
    if (it == switches.end())
        return "";
    return "ruxplay settings set " + it->second.section + " " + it->second.key + " 1";
}

} // namespace ruxplay
