/*
 * Replaces the C allocation functions with ones that forward to glibc and keep two process-wide
 * totals, the bytes live now and their peak. Each successful allocation adds the block's usable
 * size and may raise the peak; each free subtracts it. Where the replacements are not built, both
 * totals stay at zero, so callers should ask available() first.
 */
#include "HeapCounter.h"

#include <atomic>
#include <cerrno>
#include <cstddef>

#include <unistd.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) ||                         \
    __has_feature(memory_sanitizer)
#define ZOGME_BENCH_NO_HEAP_COUNTER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(__GLIBC__)
// __GLIBC__ is defined by the C library's headers, so this test has to come after the includes.
// Without glibc the __libc_ functions used below do not exist.
#define ZOGME_BENCH_NO_HEAP_COUNTER 1
#endif

namespace {

// Constant-initialised, so the totals are ready for allocations made before any dynamic
// initialiser runs.
std::atomic<int64_t> gLive{0};
std::atomic<int64_t> gPeak{0};

void raisePeak(int64_t value) {
    int64_t seen = gPeak.load(std::memory_order_relaxed);
    // A failed exchange reloads seen, so the loop ends once this value is stored or another thread
    // has stored one at least as high.
    while (value > seen && !gPeak.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

} // namespace

namespace zogme::bench {

#ifdef ZOGME_BENCH_NO_HEAP_COUNTER
bool HeapCounter::available() {
    return false;
}
#else
bool HeapCounter::available() {
    return true;
}
#endif

int64_t HeapCounter::live() {
    return gLive.load(std::memory_order_relaxed);
}

int64_t HeapCounter::resetPeak() {
    const int64_t now = gLive.load(std::memory_order_relaxed);
    gPeak.store(now, std::memory_order_relaxed);
    return now;
}

int64_t HeapCounter::peak() {
    return gPeak.load(std::memory_order_relaxed);
}

} // namespace zogme::bench

#ifndef ZOGME_BENCH_NO_HEAP_COUNTER

// glibc supports replacing its allocator this way; the replacements hand every request to
// glibc's own implementation and count the usable size of each block, which is what the block
// really occupies.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* p);
size_t malloc_usable_size(void* p) noexcept;
}

namespace {

void* counted(void* p) {
    if (p != nullptr) {
        const auto n = static_cast<int64_t>(malloc_usable_size(p));
        // fetch_add returns the total from before the addition, hence the second n.
        raisePeak(gLive.fetch_add(n, std::memory_order_relaxed) + n);
    }
    return p;
}

void uncount(void* p) {
    if (p != nullptr)
        gLive.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
}

bool validAlignment(size_t alignment) {
    return alignment >= sizeof(void*) && (alignment & (alignment - 1)) == 0;
}

} // namespace

extern "C" {

void* malloc(size_t size) {
    return counted(__libc_malloc(size));
}

void* calloc(size_t count, size_t size) {
    return counted(__libc_calloc(count, size));
}

void free(void* p) {
    // Must come before the release: the block's size cannot be read afterwards.
    uncount(p);
    __libc_free(p);
}

void* realloc(void* p, size_t size) {
    if (p == nullptr)
        return malloc(size);
    if (size == 0) {
        free(p);
        return nullptr;
    }
    // Read now, because p may no longer be valid after the call. If the call fails, p stays
    // allocated and its count stays as it is.
    const auto before = static_cast<int64_t>(malloc_usable_size(p));
    void* q = __libc_realloc(p, size);
    if (q == nullptr)
        return nullptr;
    const auto after = static_cast<int64_t>(malloc_usable_size(q));
    // A block that moved existed twice for a moment.
    const int64_t live = gLive.load(std::memory_order_relaxed);
    // live still includes the old block here. With 1000 bytes live, moving a block from 100 to 200
    // raises the peak to 1200, while the total settles at 1100.
    if (q != p)
        raisePeak(live + after);
    raisePeak(gLive.fetch_add(after - before, std::memory_order_relaxed) + after - before);
    return q;
}

void* reallocarray(void* p, size_t count, size_t size) {
    size_t total = 0;
    // On overflow p is left untouched and still belongs to the caller.
    if (__builtin_mul_overflow(count, size, &total)) {
        errno = ENOMEM;
        return nullptr;
    }
    return realloc(p, total);
}

void* memalign(size_t alignment, size_t size) {
    return counted(__libc_memalign(alignment, size));
}

void* aligned_alloc(size_t alignment, size_t size) {
    return counted(__libc_memalign(alignment, size));
}

int posix_memalign(void** out, size_t alignment, size_t size) {
    // Errors are returned as codes, and out is written only on success.
    if (!validAlignment(alignment))
        return EINVAL;
    void* p = counted(__libc_memalign(alignment, size));
    if (p == nullptr)
        return ENOMEM;
    *out = p;
    return 0;
}

void* valloc(size_t size) {
    return counted(__libc_memalign(static_cast<size_t>(sysconf(_SC_PAGESIZE)), size));
}

void* pvalloc(size_t size) {
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages: with 4096-byte pages, 5000 becomes 8192.
    return counted(__libc_memalign(page, (size + page - 1) & ~(page - 1)));
}

} // extern "C"

#endif
