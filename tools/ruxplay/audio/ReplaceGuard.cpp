#include "audio/ReplaceGuard.h"

#include <pthread.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace ruxplay {

// The files the run's jobs made, as a set by device and inode with open addressing (inode 0
// marks a free place). Its pages are made only as far as they are used.
constexpr size_t kGuardFiles = size_t{1} << 20;

struct ReplaceGuard::Shared {
    pthread_mutex_t mutex;
    bool full; // no more could be noted: no file is replaced then
    struct File {
        uint64_t dev, ino;
    } files[kGuardFiles];

    File* find(uint64_t dev, uint64_t ino) {
        size_t at =
            static_cast<size_t>((dev * 0x9E3779B97F4A7C15ull) ^ (ino * 0xC2B2AE3D27D4EB4Full));
        for (size_t tries = 0; tries < kGuardFiles / 4; ++tries, ++at) {
            File& f = files[at % kGuardFiles];
            if (f.ino == 0 || (f.dev == dev && f.ino == ino))
                return &f;
        }
        return nullptr;
    }
};

std::unique_ptr<ReplaceGuard> ReplaceGuard::create(std::string* error) {
    void* memory = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (memory == MAP_FAILED) {
        *error = std::string("cannot share a lock between the jobs: ") + std::strerror(errno);
        return nullptr;
    }
    // Anonymous memory comes zeroed: every place free.
    auto* shared = static_cast<Shared*>(memory);
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    // A job killed while it holds the lock must not stop the others.
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&shared->mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
    return std::unique_ptr<ReplaceGuard>(new ReplaceGuard(shared));
}

ReplaceGuard::~ReplaceGuard() {
    pthread_mutex_destroy(&shared_->mutex);
    munmap(shared_, sizeof(Shared));
}

void ReplaceGuard::lock() {
    if (pthread_mutex_lock(&shared_->mutex) == EOWNERDEAD)
        pthread_mutex_consistent(&shared_->mutex);
}

void ReplaceGuard::unlock() {
    pthread_mutex_unlock(&shared_->mutex);
}

bool ReplaceGuard::mayReplace(const std::string& path) const {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return true;
    if (shared_->full)
        return false;
    const Shared::File* f = shared_->find(st.st_dev, st.st_ino);
    return f != nullptr && f->ino == 0;
}

void ReplaceGuard::made(const struct stat& file) {
    Shared::File* f = shared_->find(file.st_dev, file.st_ino);
    if (f == nullptr)
        shared_->full = true;
    else
        *f = {file.st_dev, file.st_ino};
}

} // namespace ruxplay
