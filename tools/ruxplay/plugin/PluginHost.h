// The program's side of the plug-in: loads it, gives it its settings file, and opens songs
// the way a careful player does.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "HostFiles.h"
#include "PluginLibrary.h"
#include "plugin/IniStore.h"
#include "timing/PlayTime.h"

namespace ruxplay {

// A failure the user is told about in one line.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ModuleView {
    std::string description;
    std::string copyright;
    std::string identifier;              // as guidText
    std::vector<std::string> extensions; // lower case, with their dots
    std::vector<std::string> multiSongExtensions;
    int32_t priority = 0;
};

struct SettingKey {
    int32_t type = 0;
    std::string section, key, displayName, defaultValue, description;
    bool hasMinimum = false, hasMaximum = false, hasDefault = false;
    std::string minimum, maximum;
    std::vector<std::string> choices, labels;
};

struct SettingSection {
    std::string name, displayName, description;
    std::vector<SettingKey> keys;
};

// The switch that makes the module take an extension.
struct ExtensionSwitch {
    std::string section, key;
};

struct SongInfo {
    uint32_t number = 0;
    uint32_t rate = 0;
    SongTimes times;
    std::vector<std::pair<std::string, std::string>> tags; // name, UTF-8 value, as reported
    // Its place as an album track when a playlist gives one; 0: its number among the songs.
    uint32_t track = 0;
    uint32_t trackTotal = 0;
    std::string tag(const std::string& name) const;
};

class PluginHost {
public:
    using Warn = IniConfigFactory::Warn;

    // Throws Error when the plug-in cannot be loaded or gives no module.
    PluginHost(const std::string& pluginPath, const std::string& configDir, Warn warn);
    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    rux::IRuxDecoderModule* module() const { return module_.get(); }
    ruxhost::HostStore* store() const { return factory_->store(); }
    const std::string& settingsPath() const { return factory_->path(); }
    bool settingsSaved() const { return factory_->saved(); }
    const std::string& settingsError() const { return factory_->saveError(); }

    // Asks the module again, so the lists follow the current settings.
    ModuleView moduleInfo() const;
    std::vector<SettingSection> settings() const;
    // Which switch turns each extension on, found by asking a scratch instance of the module
    // with one switch on at a time, so it follows whatever the plug-in registers.
    std::map<std::string, ExtensionSwitch> extensionSwitches() const;

    // How to turn on a type the settings leave off, for the extension ext (".nsf"): the
    // command to type, or "" when no switch is known.
    std::string switchCommand(const std::string& ext) const;

private:
    ruxhost::PluginLibrary library_;
    ruxhost::RuxPtr<IniConfigFactory> factory_;
    ruxhost::RuxPtr<ruxhost::HostObject> hostObject_;
    ruxhost::RuxPtr<rux::IRuxDecoderModule> module_;
};

// The file's extension in lower case with its dot, "" when it has none.
std::string extensionOf(const std::string& path);

// The file name without its folder and extension; x.nsf.gz and x.tar.gz lose both ends.
std::string stemOf(const std::string& path);

} // namespace ruxplay
