#include "plugin/IniStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <pwd.h>
#include <thread>
#include <unistd.h>

#include "WideText.h"
#include "content/FileKind.h"
#include "system/FdIo.h"

namespace ruxplay {

namespace fs = std::filesystem;

std::string configDirectory(const std::string& program) {
    // Relative values are to be ignored, as the base directory rules say.
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/')
        return std::string(xdg) + "/" + program;
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == 0) {
        const passwd* pw = getpwuid(getuid());
        home = pw != nullptr ? pw->pw_dir : "/";
    }
    return std::string(home) + "/.config/" + program;
}

std::string guidText(const rux::Guid& id) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", id.data1,
                  id.data2, id.data3, id.data4[0], id.data4[1], id.data4[2], id.data4[3],
                  id.data4[4], id.data4[5], id.data4[6], id.data4[7]);
    return buf;
}

namespace {

std::string errnoText(int error) {
    return std::strerror(error);
}

// path with the symbolic links of its last part followed: the file a change must replace.
std::optional<std::string> linkTarget(const std::string& path, std::string* error) {
    std::string at = path;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st {};
        if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return at;
        std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
        const ssize_t n = readlink(at.c_str(), link.data(), link.size());
        if (n < 0 || static_cast<size_t>(n) >= link.size()) {
            *error =
                "cannot follow the link " + at + ": " + errnoText(n < 0 ? errno : ENAMETOOLONG);
            return std::nullopt;
        }
        link.resize(static_cast<size_t>(n));
        at = link.front() == '/' ? link : (fs::path(at).parent_path() / link).string();
    }
    *error = path + ": " + errnoText(ELOOP);
    return std::nullopt;
}

// Writes text as a new file beside target and renames it over target: a reader sees the old
// file or the new one, and a crash before the rename leaves the old one. existing is the
// target's status when it exists, whose mode and owner the new file keeps.
bool replaceFile(const std::string& target, const std::string& text, const struct stat* existing,
                 std::string* error) {
    const fs::path where(target);
    const fs::path folder = where.parent_path().empty() ? fs::path(".") : where.parent_path();
    std::string temp = (folder / ("." + where.filename().string() + ".XXXXXX")).string();
    OwnedFd fd(mkostemp(temp.data(), O_CLOEXEC));
    if (!fd) {
        *error = "cannot write " + target + ": " + errnoText(errno);
        return false;
    }
    mode_t mode = 0666;
    if (existing != nullptr) {
        mode = existing->st_mode & 07777;
        // Keeps the owner when root changes another user's file; for anyone else it fails,
        // harmlessly.
        [[maybe_unused]] const int owner = fchown(fd.get(), existing->st_uid, existing->st_gid);
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode &= ~mask;
    }
    bool ok = fchmod(fd.get(), mode) == 0 && writeAll(fd.get(), text.data(), text.size()) &&
              fsync(fd.get()) == 0;
    int why = errno;
    ok = ::close(fd.release()) == 0 && ok;
    why = ok ? 0 : why != 0 ? why : errno;
    if (ok && std::rename(temp.c_str(), target.c_str()) == 0) {
        // The rename itself lasts once the folder is synced.
        OwnedFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir)
            fsync(dir.get());
        return true;
    }
    if (ok)
        why = errno;
    unlink(temp.c_str());
    *error = "cannot write " + target + ": " + errnoText(why);
    return false;
}

} // namespace

SettingsFileRead readSettingsFile(const std::string& path) {
    SettingsFileRead read;
    bool missing = false;
    std::string why;
    if (!readSmallFile(path, kMostSettingsBytes, &read.text, &why, &missing) && !missing) {
        read.error = path + ": " + why;
        if (why.rfind("larger", 0) == 0)
            read.error += ", which no settings file is";
    }
    read.exists = !missing;
    return read;
}

namespace {

void addEntries(const IniText& text, ruxhost::HostStore& store) {
    for (const IniText::Entry& e : text.entries())
        store.set(ruxhost::toUtf16(e.section), ruxhost::toUtf16(e.key), ruxhost::toUtf16(e.value));
}

} // namespace

void fillStore(const IniText& text, ruxhost::HostStore& store) {
    const auto old = store.entries();
    for (const auto& entry : old)
        store.erase(entry.first.first, entry.first.second);
    addEntries(text, store);
}

void loadIni(const std::string& path, ruxhost::HostStore& store,
             const std::function<void(const std::string&)>& warn) {
    const SettingsFileRead read = readSettingsFile(path);
    if (!read.error.empty()) {
        warn("cannot read the settings: " + read.error + "; using the defaults");
        return;
    }
    if (!read.exists)
        return;
    const IniText text(read.text);
    if (text.firstBadLine() > 0)
        warn(path + ":" + std::to_string(text.firstBadLine()) +
             ": not a [section] or key = value line; skipped (with any other such line)");
    addEntries(text, store);
}

namespace {

// The lock on the settings file at target, held while the OwnedFd lives; an empty one with
// *error set when it cannot be had.
OwnedFd lockSettings(const std::string& target, const std::string& unchanged, std::string* error) {
    // The settings file itself is replaced by every change, so the lock is on a file beside it
    // that stays; it is never removed, or a third program could lock a new one while the
    // second still holds the old.
    const std::string lockPath = target + ".lock";
    OwnedFd lock(
        ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600));
    if (!lock) {
        *error = "cannot lock the settings: " + lockPath + ": " + errnoText(errno) + unchanged;
        return OwnedFd();
    }
    // A change holds the lock for a few milliseconds; one held far longer belongs to a program
    // that is stopped or hung, which is said rather than waited for.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            *error = "cannot lock the settings: " + lockPath + ": " + errnoText(errno) + unchanged;
            return OwnedFd();
        }
        if (std::chrono::steady_clock::now() > giveUp) {
            *error = "the settings are being changed by another program that holds " + lockPath +
                     " (stopped or hung?)" + unchanged;
            return OwnedFd();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return lock;
}

// The text a change starts from: the file's, or a new file's header when there is none;
// false with *error set for a file that cannot be read or written, or holds a bad line.
// *st is the file's status when *exists.
bool textToChange(const std::string& target, const std::string& unchanged, IniText* text,
                  struct stat* st, bool* exists, std::string* error) {
    const SettingsFileRead read = readSettingsFile(target);
    if (!read.error.empty()) {
        *error = "cannot read the settings: " + read.error + unchanged;
        return false;
    }
    *exists = read.exists && stat(target.c_str(), st) == 0;
    // Root may write a file whatever its mode; a file without write permission is still one
    // its owner means to keep as it is.
    if (*exists && ((st->st_mode & 0222) == 0 || access(target.c_str(), W_OK) != 0)) {
        *error = target + ": read-only" + unchanged;
        return false;
    }
    *text = IniText(read.text);
    if (text->firstBadLine() > 0) {
        *error = target + ":" + std::to_string(text->firstBadLine()) +
                 ": not a [section] or key = value line; mend or remove it first" + unchanged;
        return false;
    }
    if (!*exists)
        *text = IniText("; Settings of the plug-in, kept by ruxplay (ruxplay settings set "
                        "SECTION KEY VALUE).\n");
    return true;
}

} // namespace

bool updateIni(const std::string& path, const std::function<void(IniText&)>& edit, IniText* now,
               std::string* error) {
    const std::string unchanged = "; nothing was changed";
    std::error_code ec;
    const fs::path folder = fs::path(path).parent_path();
    if (!folder.empty())
        fs::create_directories(folder, ec);
    if (ec) {
        *error = "cannot create " + folder.string() + ": " + ec.message();
        return false;
    }
    const auto target = linkTarget(path, error);
    if (!target)
        return false;
    const OwnedFd lock = lockSettings(*target, unchanged, error);
    if (!lock)
        return false;
    IniText text("");
    struct stat st {};
    bool exists = false;
    if (!textToChange(*target, unchanged, &text, &st, &exists, error))
        return false;
    const std::string before = text.text();
    edit(text);
    if (text.text() == before) {
        if (now != nullptr)
            *now = text;
        return true;
    }
    if (!replaceFile(*target, text.text(), exists ? &st : nullptr, error))
        return false;
    if (now != nullptr)
        *now = std::move(text);
    return true;
}

IniConfigFactory::IniConfigFactory(std::string directory, Warn warn)
    : directory_(std::move(directory)), warn_(std::move(warn)) {}

ruxhost::RuxPtr<IniConfigFactory> IniConfigFactory::create(std::string directory, Warn warn) {
    return ruxhost::RuxPtr<IniConfigFactory>(
        new IniConfigFactory(std::move(directory), std::move(warn)));
}

rux::Result RUX_CALL IniConfigFactory::CreateConfig(const rux::Guid* iid, const rux::Guid* moduleId,
                                                    int32_t*, void*, void*, rux::IRuxConfig** out) {
    if (out == nullptr || iid == nullptr || *iid != rux::kIID_IRuxConfig || moduleId == nullptr)
        return rux::kInvalidArg;
    path_ = directory_ + "/" + guidText(*moduleId) + ".ini";
    store_ = ruxhost::HostStore::create();
    loadIni(path_, *store_.get(), warn_);
    ruxhost::HostStore* store = store_.get();
    // Runs inside the plug-in's SetStr: nothing may escape from it.
    store->onChange([this, store]() noexcept {
        try {
            const auto& [key, value] = store->writes().back();
            const std::string section = ruxhost::toUtf8(key.first);
            const std::string name = ruxhost::toUtf8(key.second);
            const std::string text = ruxhost::toUtf8(value);
            IniText now;
            saved_ = updateIni(
                path_, [&](IniText& t) { t.set(section, name, text); }, &now, &saveError_);
            // What another program changed meanwhile is in effect here too.
            if (saved_)
                fillStore(now, *store);
        } catch (...) {
            saved_ = false;
            saveError_ = "cannot keep the settings in " + path_ + ": out of memory";
        }
    });
    store_.copyTo(out);
    return rux::kOk;
}

} // namespace ruxplay
