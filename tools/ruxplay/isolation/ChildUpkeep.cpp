#include "isolation/ChildUpkeep.h"

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <utility>
#include <vector>

#include "isolation/Wire.h"

namespace ruxplay::isolation {

namespace {

// Decoders killed but not yet reaped: the program does not wait while the kernel takes a
// killed child down, and collects it later.
std::mutex gReapLock;
std::vector<pid_t> gUnreaped;

std::mutex gSpareLock;
SharedBlocks gSpare;

void release(const SharedBlocks& blocks) {
    if (blocks.blocks != nullptr)
        munmap(blocks.blocks, kSharedBytes);
    if (blocks.fd >= 0)
        ::close(blocks.fd);
}

} // namespace

SharedBlocks takeSpare() {
    const std::lock_guard<std::mutex> lock(gSpareLock);
    if (gSpare.owner != getpid())
        return SharedBlocks{}; // inherited: the parent and its other jobs may still use it
    return std::exchange(gSpare, SharedBlocks{});
}

void keepSpare(SharedBlocks blocks) {
    blocks.owner = getpid();
    {
        const std::lock_guard<std::mutex> lock(gSpareLock);
        if (gSpare.owner != blocks.owner)
            std::swap(gSpare, blocks); // this process's copies of an inherited one go
        else if (gSpare.fd < 0)
            return void(gSpare = blocks);
    }
    release(blocks);
}

void leaveToReap(pid_t pid) {
    const std::lock_guard<std::mutex> lock(gReapLock);
    gUnreaped.push_back(pid);
}

void reapFinished(int options) {
    const std::lock_guard<std::mutex> lock(gReapLock);
    gUnreaped.erase(std::remove_if(gUnreaped.begin(), gUnreaped.end(),
                                   [options](pid_t pid) {
                                       pid_t got;
                                       while ((got = waitpid(pid, nullptr, options)) < 0 &&
                                              errno == EINTR) {
                                       }
                                       return got != 0;
                                   }),
                    gUnreaped.end());
}

int16_t* mapBlocks(int fd) {
    void* blocks = mmap(nullptr, kSharedBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return blocks == MAP_FAILED ? nullptr : static_cast<int16_t*>(blocks);
}

} // namespace ruxplay::isolation
