// The plug-in's settings store kept as an INI file: one [Section] per settings section, one
// "Key = value" line per value, under the plug-in's own section and key names.
#pragma once

#include <functional>
#include <string>

#include "HostObjects.h"
#include "HostStore.h"

namespace ruxplay {

// $XDG_CONFIG_HOME/<program> (default ~/.config/<program>).
std::string configDirectory(const std::string& program);

// "6522CFCA-FA20-42CB-BA92-282D6462117B": how a module identifier names its file.
std::string guidText(const rux::Guid& id);

// Reads path into store. A missing file leaves the store as it is (every setting at its
// default). Lines that are not INI are skipped; warn is called once per load that skipped
// any, and when the file exists but cannot be read.
void loadIni(const std::string& path, ruxhost::HostStore& store,
             const std::function<void(const std::string&)>& warn);

// Writes every value of store to path through a temporary file in the same folder that is
// renamed over it, so a reader never sees half a file. Creates the folder. False with error
// set on failure; the old file is then left untouched.
bool saveIni(const std::string& path, const ruxhost::HostStore& store, std::string* error);

// The configuration factory the program hands the plug-in: each module gets the store kept
// in <directory>/<module identifier>.ini, saved after every change the module makes.
class IniConfigFactory final : public rux::ZoRuxUnknownImpl<rux::IRuxConfigFactory> {
public:
    using Warn = std::function<void(const std::string&)>;
    static ruxhost::RuxPtr<IniConfigFactory> create(std::string directory, Warn warn);

    rux::Result RUX_CALL CreateConfig(const rux::Guid* iid, const rux::Guid* moduleId, int32_t* arg,
                                      void* reserved1, void* reserved2,
                                      rux::IRuxConfig** out) override;

    // The store handed out last, and its file; null before CreateConfig.
    ruxhost::HostStore* store() const { return store_.get(); }
    const std::string& path() const { return path_; }
    // False when the last save failed (the error was reported through warn).
    bool saved() const { return saved_; }

private:
    IniConfigFactory(std::string directory, Warn warn);
    ~IniConfigFactory() override = default;

    std::string directory_;
    Warn warn_;
    std::string path_;
    ruxhost::RuxPtr<ruxhost::HostStore> store_;
    bool saved_ = true;
};

} // namespace ruxplay
