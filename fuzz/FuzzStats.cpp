/*
 * Sorts each fuzz input into one of a fixed set of type names and keeps a tally per type in one
 * process-wide object. typeOf makes the choice, and typeIndex and countInput look its answer up in
 * the same table, so a name must be spelled there exactly as libgme returns it. Tallies gather in
 * memory and are appended to the statistics file in batches and at normal exit.
 */
#include "FuzzStats.h"

#include <gme/gme.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "GzArchives.h"
#include "formats/ZoGzipMagic.h"

namespace zogme::fuzz {

namespace {

constexpr const char* kTypes[] = {"AY",   "GBS", "GYM", "HES", "KSS",  "NSF",
                                  "NSFE", "SAP", "SPC", "VGM", "gzip", "other"};
constexpr size_t kTypeCount = sizeof kTypes / sizeof kTypes[0];

// Written out every so many inputs, so that a process that crashes loses only its last few.
constexpr unsigned kFlushEvery = 64;

struct Counts {
    unsigned long long n[kTypeCount] = {};
    unsigned pending = 0;

    // Each flush appends only what came in since the last one, so a type's total is the sum of its
    // lines. If the file is unset or cannot be opened, the tallies stay in memory for a later
    // flush.
    void flush() {
        pending = 0;
        const char* path = std::getenv("ZOGME_FUZZ_STATS");
        if (path == nullptr)
            return;
        const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT, 0644);
        if (fd < 0)
            return;
        for (size_t i = 0; i < kTypeCount; ++i) {
            if (n[i] == 0)
                continue;
            char line[64];
            const int len = std::snprintf(line, sizeof line, "%s %llu\n", kTypes[i], n[i]);
            n[i] = 0;
            if (len > 0 && write(fd, line, static_cast<size_t>(len)) < 0)
                break;
        }
        close(fd);
    }

    void add(size_t type) {
        ++n[type];
        if (++pending >= kFlushEvery)
            flush();
    }

    ~Counts() { flush(); }
};

Counts counts;

// For the triage's report: what a gzip member starts with once decompressed.
void describeGzip(const uint8_t* data, size_t size, char* out, size_t outSize) {
    uint8_t head[1024] = {};
    const size_t got = zogme::gztest::gunzipInto(data, size, head, sizeof head);
    const char* inner = "other";
    // The tar magic starts at offset 257 and its six-byte field ends at 263; comparing five bytes
    // accepts both the POSIX and the old GNU form.
    if (got >= 263 && std::memcmp(head + 257, "ustar", 5) == 0)
        inner = "tar";
    else if (got >= 4 && gme_identify_header(head)[0] != 0)
        inner = gme_identify_header(head);
    std::snprintf(out, outSize, "gzip:%s", inner);
}

} // namespace

const char* typeOf(const uint8_t* data, size_t size) {
    if (zogme::isGzipMagic(data, size))
        return "gzip";
    // gme_identify_header reads four bytes without knowing the size.
    if (size < 4)
        return "other";
    const char* type = gme_identify_header(data);
    for (size_t i = 0; i < kTypeCount; ++i)
        if (std::strcmp(type, kTypes[i]) == 0)
            return kTypes[i];
    return "other";
}

// The table position, 0 (AY) to 11 (other); fuzz_decoder.cpp gives each of these its own branch.
unsigned typeIndex(const uint8_t* data, size_t size) {
    const char* type = typeOf(data, size);
    for (size_t i = 0; i < kTypeCount; ++i)
        if (std::strcmp(type, kTypes[i]) == 0)
            return static_cast<unsigned>(i);
    return static_cast<unsigned>(kTypeCount);
}

void countInput(const uint8_t* data, size_t size, uint32_t rate) {
    const char* type = typeOf(data, size);
    for (size_t i = 0; i < kTypeCount; ++i)
        if (std::strcmp(type, kTypes[i]) == 0)
            counts.add(i);
    static const bool describe = std::getenv("ZOGME_FUZZ_DESCRIBE") != nullptr;
    if (!describe)
        return;
    char detail[32];
    std::snprintf(detail, sizeof detail, "%s", type);
    if (std::strcmp(type, "gzip") == 0)
        describeGzip(data, size, detail, sizeof detail);
    std::fprintf(stderr, "zogme-fuzz-input: type=%s rate=%u size=%zu\n", detail, rate, size);
}

} // namespace zogme::fuzz
