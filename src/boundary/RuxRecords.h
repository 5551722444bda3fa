// Records that cross the boundary. All are packed on 4-byte boundaries: pointers and 64-bit
// fields are not aligned to 8. Every size and offset is checked below, since a host compiled
// against other declarations reads these bytes directly.
#pragma once

#include "boundary/RuxTypes.h"

namespace rux {

#pragma pack(push, 4)

// Module information, handed to the host by GetModuleInfo.
struct RuxModuleInfo {
    uint32_t size;      // 104
    uint32_t version;   // 200
    int32_t priority;   // 1, or 0x7FFFFFFF with HighPriority
    uint32_t reserved0; // 0
    Guid moduleId;
    const WideChar* description;
    const WideChar* copyright;
    const WideChar* extensions;          // "/"-separated, never null
    const WideChar* multiSongExtensions; // "/"-separated
    uint64_t reserved1;                  // 0
    uint64_t reserved2;                  // 0
    uint32_t flag1;                      // 1
    uint32_t flag2;                      // 1
    uint8_t reserved3[16];               // 0
};

// Media information: filled by the decoder, and passed by the host as the request of Open
// (of which only sampleRate is read).
struct RuxMediaInfo {
    uint32_t size; // 100
    uint32_t currentSong;
    uint32_t songCount;
    uint32_t reserved0;
    uint32_t sampleRate; // Hz; in a request, 0 means no wish
    uint32_t bitsPerSample;
    uint32_t channels;
    uint32_t reserved1;
    TimeValue duration;
    TimeValue loopLength;
    TimeValue fadeLength;
    uint32_t reserved2;
    uint32_t flag1; // 0
    uint32_t flag2; // 1
    uint8_t reserved3[32];
};

// One settings section row; text fields are null when absent.
struct RuxConfigSection {
    const WideChar* name;
    const WideChar* displayName;
    const WideChar* description;
};

// Value types of RuxConfigKey::type.
enum : int32_t { kKeySwitch = 0, kKeyChoice = 1, kKeyFloat = 2 };

// One settings key row; text fields are null when absent.
struct RuxConfigKey {
    int32_t type;
    const WideChar* section;
    const WideChar* key;
    const WideChar* displayName;
    const WideChar* defaultValue;
    const WideChar* minimum;
    const WideChar* maximum;
    const WideChar* choiceValues; // tab-separated
    const WideChar* choiceLabels; // tab-separated, one per value
    const WideChar* description;
};

#pragma pack(pop)

static_assert(sizeof(void*) == 8, "the boundary is 64-bit");

static_assert(sizeof(RuxModuleInfo) == 104, "RuxModuleInfo size");
static_assert(offsetof(RuxModuleInfo, size) == 0, "");
static_assert(offsetof(RuxModuleInfo, version) == 4, "");
static_assert(offsetof(RuxModuleInfo, priority) == 8, "");
static_assert(offsetof(RuxModuleInfo, reserved0) == 12, "");
static_assert(offsetof(RuxModuleInfo, moduleId) == 16, "");
static_assert(offsetof(RuxModuleInfo, description) == 32, "");
static_assert(offsetof(RuxModuleInfo, copyright) == 40, "");
static_assert(offsetof(RuxModuleInfo, extensions) == 48, "");
static_assert(offsetof(RuxModuleInfo, multiSongExtensions) == 56, "");
static_assert(offsetof(RuxModuleInfo, reserved1) == 64, "");
static_assert(offsetof(RuxModuleInfo, reserved2) == 72, "");
static_assert(offsetof(RuxModuleInfo, flag1) == 80, "");
static_assert(offsetof(RuxModuleInfo, flag2) == 84, "");
static_assert(offsetof(RuxModuleInfo, reserved3) == 88, "");

static_assert(sizeof(RuxMediaInfo) == 100, "RuxMediaInfo size");
static_assert(offsetof(RuxMediaInfo, size) == 0, "");
static_assert(offsetof(RuxMediaInfo, currentSong) == 4, "");
static_assert(offsetof(RuxMediaInfo, songCount) == 8, "");
static_assert(offsetof(RuxMediaInfo, reserved0) == 12, "");
static_assert(offsetof(RuxMediaInfo, sampleRate) == 16, "");
static_assert(offsetof(RuxMediaInfo, bitsPerSample) == 20, "");
static_assert(offsetof(RuxMediaInfo, channels) == 24, "");
static_assert(offsetof(RuxMediaInfo, reserved1) == 28, "");
static_assert(offsetof(RuxMediaInfo, duration) == 32, "");
static_assert(offsetof(RuxMediaInfo, loopLength) == 40, "");
static_assert(offsetof(RuxMediaInfo, fadeLength) == 48, "");
static_assert(offsetof(RuxMediaInfo, reserved2) == 56, "");
static_assert(offsetof(RuxMediaInfo, flag1) == 60, "");
static_assert(offsetof(RuxMediaInfo, flag2) == 64, "");
static_assert(offsetof(RuxMediaInfo, reserved3) == 68, "");

static_assert(sizeof(RuxConfigSection) == 24, "RuxConfigSection size");
static_assert(offsetof(RuxConfigSection, name) == 0, "");
static_assert(offsetof(RuxConfigSection, displayName) == 8, "");
static_assert(offsetof(RuxConfigSection, description) == 16, "");

static_assert(sizeof(RuxConfigKey) == 76, "RuxConfigKey size");
static_assert(offsetof(RuxConfigKey, type) == 0, "");
static_assert(offsetof(RuxConfigKey, section) == 4, "");
static_assert(offsetof(RuxConfigKey, key) == 12, "");
static_assert(offsetof(RuxConfigKey, displayName) == 20, "");
static_assert(offsetof(RuxConfigKey, defaultValue) == 28, "");
static_assert(offsetof(RuxConfigKey, minimum) == 36, "");
static_assert(offsetof(RuxConfigKey, maximum) == 44, "");
static_assert(offsetof(RuxConfigKey, choiceValues) == 52, "");
static_assert(offsetof(RuxConfigKey, choiceLabels) == 60, "");
static_assert(offsetof(RuxConfigKey, description) == 68, "");

} // namespace rux
