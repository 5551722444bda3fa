// Basic types of the binary boundary between the host player and the plug-in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(_WIN32)
#define RUX_CALL __stdcall
#define RUX_EXPORT __declspec(dllexport)
#else
#define RUX_CALL
#define RUX_EXPORT __attribute__((visibility("default")))
#endif

namespace rux {

// Wide strings at the boundary are NUL-terminated UTF-16 on every platform.
using WideChar = char16_t;

// A 32-bit result code; 0 is success.
using Result = int32_t;

constexpr Result kOk = 0;
constexpr Result kNoInterface = static_cast<Result>(0x80004002u);
constexpr Result kInvalidArg = static_cast<Result>(0x80070057u);

// Results the host declares only as "an integer" are returned register-wide, so a host that
// reads 32 bits and one that reads 64 both see the same value.
using HostInt = intptr_t;

// A 16-byte identifier in the Windows in-memory layout, compared bytewise.
struct Guid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};
static_assert(sizeof(Guid) == 16, "identifier is 16 bytes");
static_assert(offsetof(Guid, data2) == 4 && offsetof(Guid, data3) == 6 &&
                  offsetof(Guid, data4) == 8,
              "identifier layout");

inline bool operator==(const Guid& a, const Guid& b) {
    return std::memcmp(&a, &b, sizeof(Guid)) == 0;
}
inline bool operator!=(const Guid& a, const Guid& b) {
    return !(a == b);
}

constexpr Guid kIID_IUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr Guid kIID_IRuxDecoderModule = {
    0x2F02A4B1, 0xF3FA, 0x4725, {0xAE, 0x31, 0x54, 0xEA, 0x8A, 0x1E, 0xB0, 0x95}};
constexpr Guid kIID_IRuxDecoder = {
    0xEAEF6826, 0xDE5A, 0x4D10, {0xA1, 0x70, 0x29, 0x6D, 0xB8, 0xC6, 0xFD, 0x53}};
constexpr Guid kIID_IRuxFile = {
    0xC3BCE8C9, 0x3F3E, 0x49D0, {0x82, 0x78, 0x60, 0x14, 0xD9, 0x66, 0x72, 0x74}};
constexpr Guid kIID_IRuxConfig = {
    0xD01D08E8, 0x9823, 0x48D9, {0x85, 0xE9, 0x4F, 0x37, 0xDC, 0xC0, 0x9E, 0xEF}};
constexpr Guid kIID_IRuxConfigFactory = {
    0xC5CF866A, 0x4A9B, 0x46E1, {0x9C, 0xA8, 0x30, 0x25, 0xD2, 0x07, 0x74, 0xE9}};

// Names this plug-in in its module information and selects its settings store.
constexpr Guid kModuleId = {
    0x6522CFCA, 0xFA20, 0x42CB, {0xBA, 0x92, 0x28, 0x2D, 0x64, 0x62, 0x11, 0x7B}};

// 100-nanosecond units; -1 when not available.
using TimeValue = int64_t;
constexpr TimeValue kTimeUnknown = -1;

} // namespace rux
