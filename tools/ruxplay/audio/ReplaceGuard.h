// The lock and the note of made files that the jobs of one batch share.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>

namespace ruxplay {

// What -y may replace while several jobs write at once: never a file that a job of the run
// made, so no job's output takes another's place. The jobs note each file they make, and
// check, link and rename under one lock they share, so that none comes between.
class ReplaceGuard {
public:
    // In memory shared with the processes forked after it; nullptr with error set if none.
    static std::unique_ptr<ReplaceGuard> create(std::string* error);
    ~ReplaceGuard();
    ReplaceGuard(const ReplaceGuard&) = delete;
    ReplaceGuard& operator=(const ReplaceGuard&) = delete;

    void lock();
    void unlock();
    // Whether what is at path may be replaced (true when nothing is there). Past a million
    // files noted, nothing is.
    bool mayReplace(const std::string& path) const;
    // A job made this file.
    void made(const struct stat& file);

private:
    struct Shared;
    explicit ReplaceGuard(Shared* shared) : shared_(shared) {}
    Shared* shared_;
};

} // namespace ruxplay
