/*
 * Keeps each plug-in module's settings in an INI file of its own. CreateConfig derives the file
 * name from the module identifier, fills a new store through loadIni, and only then registers the
 * change handler, so reading the file cannot trigger a save. From there each change rewrites the
 * whole file through saveIni, and saved_ tells how the latest attempt went. Text is UTF-16 in the
 * store and UTF-8 on disk.
 */
#include "IniStore.h"

#include <ini.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <pwd.h>
#include <sstream>
#include <unistd.h>

#include "WideText.h"

namespace ruxplay {

namespace fs = std::filesystem;

std::string configDirectory(const std::string& program) {
    // Relative values are to be ignored, as the base directory rules say.
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // An unset, empty or relative value falls through to the home directory.
    if (xdg != nullptr && xdg[0] == '/')
        return std::string(xdg) + "/" + program;
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == 0) {
        // With no usable HOME the password database gives the directory, and "/" stands in when
        // the user has no entry there.
        const passwd* pw = getpwuid(getuid());
        home = pw != nullptr ? pw->pw_dir : "/";
    }
    return std::string(home) + "/.config/" + program;
}

std::string guidText(const rux::Guid& id) {
    // The text takes 36 characters, 32 hex digits and 4 hyphens, plus the terminating zero.
    char buf[40];
    std::snprintf(buf, sizeof buf, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", id.data1,
                  id.data2, id.data3, id.data4[0], id.data4[1], id.data4[2], id.data4[3],
                  id.data4[4], id.data4[5], id.data4[6], id.data4[7]);
    return buf;
}

namespace {

// The callback for inih. Returning 1 means the line was accepted; 0 would make inih report it as a
// bad line. Keys above the first header arrive with an empty section name.
int onValue(void* user, const char* section, const char* name, const char* value) {
    auto* store = static_cast<ruxhost::HostStore*>(user);
    store->set(ruxhost::toUtf16(section), ruxhost::toUtf16(name), ruxhost::toUtf16(value));
    return 1;
}

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

} // namespace

void loadIni(const std::string& path, ruxhost::HostStore& store,
             const std::function<void(const std::string&)>& warn) {
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "re"));
    if (!file) {
        // No file yet is the normal state before the first save, so it passes without a warning.
        if (errno != ENOENT)
            warn(path + ": cannot read the settings (" + std::strerror(errno) +
                 "); using the defaults");
        return;
    }
    // inih goes on past a bad line and answers the number of the first one.
    const int firstBad = ini_parse_file(file.get(), onValue, &store);
    if (firstBad > 0)
        warn(path + ":" + std::to_string(firstBad) +
             ": not a [section] or key = value line; skipped (with any other such line)");
    else if (firstBad < 0)
        warn(path + ": cannot read the settings; using the defaults");
}

namespace {

// Values are single lines; inih trims blanks around them anyway.
std::string oneLine(const std::u16string& text) {
    std::string value = ruxhost::toUtf8(text);
    // A line break inside a value would make its rest read back as a separate line, so "a\nb" is
    // stored as "a b".
    for (char& c : value)
        if (c == '\n' || c == '\r')
            c = ' ';
    return value;
}

} // namespace

bool saveIni(const std::string& path, const ruxhost::HostStore& store, std::string* error) {
    const fs::path target(path);
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) {
        if (error != nullptr)
            *error = "cannot create " + target.parent_path().string() + ": " + ec.message();
        return false;
    }

    std::ostringstream text;
    text << "; Settings of the plug-in, kept by ruxplay (ruxplay settings set SECTION KEY "
            "VALUE).\n";
    std::u16string section;
    bool first = true;
    // A header is written wherever the section differs from the entry before. This relies on
    // entries() giving the sections grouped, with the empty one first: its values get no header
    // and would otherwise be read back under the section above them.
    for (const auto& [key, value] : store.entries()) {
        if (first || key.first != section) {
            if (!key.first.empty())
                text << "\n[" << ruxhost::toUtf8(key.first) << "]\n";
            section = key.first;
            first = false;
        }
        text << ruxhost::toUtf8(key.second) << " = " << oneLine(value) << "\n";
    }
    const std::string bytes = text.str();

    std::string temp = path + ".XXXXXX";
    // mkstemp fills in the X characters in place, so temp holds the real name afterwards.
    const int fd = mkstemp(temp.data());
    if (fd < 0) {
        if (error != nullptr)
            *error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    size_t done = 0;
    bool ok = true;
    // write may take only part of the bytes or be interrupted by a signal, so it goes on from done
    // until all are written.
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    const int savedErrno = errno;
    // The data must reach the disk before the rename, or a crash could leave the settings name on
    // an incomplete file.
    ok = ok && fsync(fd) == 0;
    // close stands first so that the descriptor is released even when an earlier step failed.
    ok = close(fd) == 0 && ok;
    if (ok && std::rename(temp.c_str(), path.c_str()) == 0)
        return true;
    if (error != nullptr)
        *error =
            "cannot write " + path + ": " + std::strerror(savedErrno != 0 ? savedErrno : errno);
    unlink(temp.c_str());
    return false;
}

IniConfigFactory::IniConfigFactory(std::string directory, Warn warn)
    : directory_(std::move(directory)), warn_(std::move(warn)) {}

ruxhost::RuxPtr<IniConfigFactory> IniConfigFactory::create(std::string directory, Warn warn) {
    return ruxhost::RuxPtr<IniConfigFactory>(
        new IniConfigFactory(std::move(directory), std::move(warn)));
}

rux::Result RUX_CALL IniConfigFactory::CreateConfig(const rux::Guid* iid, const rux::Guid* moduleId,
                                                    int32_t*, void*, void*, rux::IRuxConfig** out) {
    // These checks come before any member changes, so a refused call leaves the previous store and
    // path in place.
    if (out == nullptr || iid == nullptr || *iid != rux::kIID_IRuxConfig || moduleId == nullptr)
        return rux::kInvalidArg;
    path_ = directory_ + "/" + guidText(*moduleId) + ".ini";
    store_ = ruxhost::HostStore::create();
    loadIni(path_, *store_.get(), warn_);
    // The handler is kept by the store itself, so it takes a plain pointer; an owning one would
    // keep the store from being freed.
    ruxhost::HostStore* store = store_.get();
    // Runs inside the plug-in's SetStr: nothing may escape from it.
    store->onChange([this, store]() noexcept {
        // An exception leaving a noexcept function ends the program, and both saveIni and warn_
        // can throw.
        try {
            std::string error;
            saved_ = saveIni(path_, *store, &error);
            if (!saved_)
                warn_(error);
        } catch (...) {
            saved_ = false;
        }
    });
    store_.copyTo(out);
    return rux::kOk;
}

} // namespace ruxplay
