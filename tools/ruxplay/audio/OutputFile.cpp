#include "audio/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "audio/ReplaceGuard.h"

namespace ruxplay {

namespace {

ReplaceGuard* gGuard = nullptr;

std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string besideIn(const std::string& dir, const std::string& name) {
    return (dir == "/" ? "" : dir) + "/" + name;
}

// A second, hidden link to the file beside its name: the step before a rename that replaces
// what is there. "" when none can be made.
std::string linkHidden(const std::string& dir, const char* from) {
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, "%06x",
                      (static_cast<unsigned>(getpid()) * 2654435761u + ++counter) & 0xFFFFFF);
        const std::string name = besideIn(dir, std::string(".ruxplay-") + suffix);
        if (linkat(AT_FDCWD, from, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return name;
        if (errno != EEXIST)
            break;
    }
    return "";
}

// Holds the guard's lock, when there is a guard, for as long as it lives.
class Held {
public:
    Held() {
        if (gGuard != nullptr)
            gGuard->lock();
    }
    ~Held() {
        if (gGuard != nullptr)
            gGuard->unlock();
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
};

} // namespace

void OutputFile::guardWith(ReplaceGuard* guard) {
    gGuard = guard;
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : path_(std::move(other.path_)), sink_(std::exchange(other.sink_, FileSink{})),
      hidden_(std::move(other.hidden_)) {
    other.hidden_.clear();
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        drop();
        path_ = std::move(other.path_);
        sink_ = std::exchange(other.sink_, FileSink{});
        hidden_ = std::move(other.hidden_);
        other.hidden_.clear();
    }
    return *this;
}

void OutputFile::drop() {
    // An unnamed file goes with its last descriptor.
    if (sink_.fd >= 0)
        ::close(sink_.fd);
    sink_ = FileSink{};
    if (!hidden_.empty())
        unlink(hidden_.c_str());
    hidden_.clear();
}

// In the folder of the name, so that the link at the end stays on one file system. The
// hidden name is short whatever the output's, so that it never makes a valid name fail.
bool OutputFile::create(const std::string& path, std::string* error) {
    drop();
    path_ = path;
    const std::string dir = folderOf(path);
    sink_.fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (sink_.fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        std::string name = besideIn(dir, ".ruxplay-XXXXXX");
        sink_.fd = mkostemp(name.data(), O_CLOEXEC);
        if (sink_.fd >= 0) {
            hidden_ = name;
            // mkstemp makes the file private; the finished file gets the usual permissions.
            const mode_t mask = umask(0);
            umask(mask);
            fchmod(sink_.fd, 0666 & ~mask);
        }
    }
    if (sink_.fd < 0) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool OutputFile::publish(bool replace, std::string* error) {
    const Held held;
    auto fail = [&](const std::string& why) {
        *error = why;
        drop();
        return false;
    };
    const std::string cannot = "cannot write " + path_ + ": ";
    const std::string exists = path_ + ": exists; pass -y (--overwrite) to replace it";
    const std::string ours = path_ + ": written by this run already; not replaced";
    struct stat own {};
    fstat(sink_.fd, &own);
    if (!hidden_.empty()) {
        // A close that fails may have lost the file's end.
        if (::close(std::exchange(sink_.fd, -1)) != 0)
            return fail(cannot + std::strerror(errno));
        if (replace) {
            if (gGuard != nullptr && !gGuard->mayReplace(path_))
                return fail(ours);
            if (std::rename(hidden_.c_str(), path_.c_str()) != 0)
                return fail(cannot + std::strerror(errno));
        } else if (link(hidden_.c_str(), path_.c_str()) == 0) {
            unlink(hidden_.c_str());
        } else if (errno == EEXIST) {
            return fail(exists);
        } else if (renameat2(AT_FDCWD, hidden_.c_str(), AT_FDCWD, path_.c_str(),
                             RENAME_NOREPLACE) != 0) {
            // Without hard links or an exclusive rename no file can be made safely here.
            return fail(errno == EEXIST ? exists : cannot + std::strerror(errno));
        }
        hidden_.clear();
    } else {
        const std::string self = "/proc/self/fd/" + std::to_string(sink_.fd);
        int linked = linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path_.c_str(), AT_SYMLINK_FOLLOW);
        if (linked != 0 && errno == ENOENT) // no /proc: this way needs CAP_DAC_READ_SEARCH
            linked = linkat(sink_.fd, "", AT_FDCWD, path_.c_str(), AT_EMPTY_PATH);
        if (linked != 0 && errno == EEXIST && replace) {
            if (gGuard != nullptr && !gGuard->mayReplace(path_))
                return fail(ours);
            const std::string hidden = linkHidden(folderOf(path_), self.c_str());
            if (hidden.empty())
                return fail(cannot + std::strerror(errno));
            linked = std::rename(hidden.c_str(), path_.c_str());
            if (linked != 0) {
                const int why = errno;
                unlink(hidden.c_str());
                errno = why;
            }
        }
        if (linked != 0)
            return fail(errno == EEXIST ? exists : cannot + std::strerror(errno));
        if (::close(std::exchange(sink_.fd, -1)) != 0) {
            const int why = errno;
            unlink(path_.c_str());
            return fail(cannot + std::strerror(why));
        }
    }
    if (gGuard != nullptr)
        gGuard->made(own);
    sink_ = FileSink{};
    return true;
}

} // namespace ruxplay
