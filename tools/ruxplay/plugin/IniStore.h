// The plug-in's settings store kept as an INI file: one [Section] per settings section, one
// "Key = value" line per value, under the plug-in's own section and key names.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "HostObjects.h"
#include "HostStore.h"
#include "plugin/IniText.h"

namespace ruxplay {

// $XDG_CONFIG_HOME/<program> (default ~/.config/<program>).
std::string configDirectory(const std::string& program);

// "6522CFCA-FA20-42CB-BA92-282D6462117B": how a module identifier names its file.
std::string guidText(const rux::Guid& id);

// The settings file's bytes. Only a regular file is read (opened without waiting, so a FIFO
// or a device cannot stall the program), and one of at most kMostSettingsBytes.
constexpr size_t kMostSettingsBytes = size_t{16} << 20;
struct SettingsFileRead {
    bool exists = false;
    std::string text;
    std::string error; // why it cannot be read, "" when it was (or is missing)
};
SettingsFileRead readSettingsFile(const std::string& path);

// Puts the values of text into store, in place of those it held.
void fillStore(const IniText& text, ruxhost::HostStore& store);

// Reads path into store. A missing file leaves the store as it is (every setting at its
// default). Lines that are not INI are skipped; warn is called once per load that skipped
// any, and when the file exists but cannot be read.
void loadIni(const std::string& path, ruxhost::HostStore& store,
             const std::function<void(const std::string&)>& warn);

// Changes the settings file at path: under an exclusive lock (flock on <file>.lock beside
// it, so that two programs changing it at once lose neither change) the file is read again,
// edit is applied to its lines, and, when that changed them, a new file with the same mode is
// written beside it, synced and renamed over it, so that a reader or a crash never meets half
// a file. A symlink is followed: its target is what changes. The folder is made when missing.
// Refused, with error set and the file untouched, when the file cannot be read (not a regular
// file, no permission), holds a line that is not INI, or is read-only; *now gets the lines
// as they are afterwards.
bool updateIni(const std::string& path, const std::function<void(IniText&)>& edit, IniText* now,
               std::string* error);

// The configuration factory the program hands the plug-in: each module gets the store kept
// in <directory>/<module identifier>.ini; every change the module makes goes into the file
// through updateIni.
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
    // False when the last change could not be kept; saveError() says why.
    bool saved() const { return saved_; }
    const std::string& saveError() const { return saveError_; }

private:
    IniConfigFactory(std::string directory, Warn warn);
    ~IniConfigFactory() override = default;

    std::string directory_;
    Warn warn_;
    std::string path_;
    ruxhost::RuxPtr<ruxhost::HostStore> store_;
    bool saved_ = true;
    std::string saveError_;
};

} // namespace ruxplay
