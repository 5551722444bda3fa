/*
 * Keeps settings as text in one map and binary values in another, both keyed by section and key.
 * The integer, float and string setters turn their value into text and go through write(), which
 * updates the map, logs the write and then tells the listener. The numeric getters parse that text
 * on each read and fall back to the caller's default. set() changes the map without touching the
 * log or the listener.
 */
#include "HostStore.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "WideText.h"

namespace ruxhost {

std::optional<double> parseNumber(const std::u16string& text) {
    std::string ascii;
    // A character outside ASCII becomes '?', which ends the number. Cut to its low byte instead,
    // U+0131 would read as the digit '1'.
    for (char16_t c : text)
        ascii += c < 0x80 ? static_cast<char>(c) : '?';
    size_t start = ascii.find_first_not_of(" \t");
    if (start == std::string::npos)
        return std::nullopt;
    const char* first = ascii.data() + start;
    // from_chars takes a leading minus but no plus. With this step " +1.5 dB" gives 1.5, and the
    // text after the number is ignored.
    if (*first == '+')
        ++first;
    double value = 0;
    const auto [end, ec] = std::from_chars(first, ascii.data() + ascii.size(), value);
    // A number too large for a double, such as "1e999", also ends here and counts as no number.
    if (ec != std::errc() || end == first)
        return std::nullopt;
    return value;
}

namespace {

HostStore::Key makeKey(const rux::WideChar* section, const rux::WideChar* key) {
    return {wideOrEmpty(section), wideOrEmpty(key)};
}

std::u16string numberText(double value) {
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    // to_chars without a precision writes the shortest text that reads back as the same double, so
    // 0.1 is stored as "0.1".
    return toUtf16(std::string(buf, ec == std::errc() ? end : buf));
}

} // namespace

void HostStore::write(const rux::WideChar* section, const rux::WideChar* key, std::u16string text) {
    const Key k = makeKey(section, key);
    values_[k] = text;
    writes_.emplace_back(k, std::move(text));
    // Comes last, so that a listener saving entries() already finds the new value there.
    if (listener_)
        listener_();
}

void HostStore::set(const std::u16string& section, const std::u16string& key, std::u16string text) {
    values_[{section, key}] = std::move(text);
}

std::optional<std::u16string> HostStore::text(const std::u16string& section,
                                              const std::u16string& key) const {
    const auto it = values_.find({section, key});
    if (it == values_.end())
        return std::nullopt;
    return it->second;
}

void RUX_CALL HostStore::SetInt(const rux::WideChar* section, const rux::WideChar* key,
                                int64_t value) {
    write(section, key, toUtf16(std::to_string(value)));
}

int64_t RUX_CALL HostStore::GetInt(const rux::WideChar* section, const rux::WideChar* key,
                                   int64_t def) {
    const auto it = values_.find(makeKey(section, key));
    if (it == values_.end())
        return def;
    const auto number = parseNumber(it->second);
    // from_chars also accepts "inf" and "nan", which have no integer value.
    if (!number || !std::isfinite(*number))
        return def;
    // Casting a double outside the int64_t range is undefined, so the limit sits just below 2^63,
    // about 9.22e18. "1e19" gives INT64_MAX; in-range fractions are cut toward zero, so "-2.9"
    // gives -2.
    if (*number >= 9.2e18 || *number <= -9.2e18)
        return *number > 0 ? INT64_MAX : INT64_MIN;
    return static_cast<int64_t>(*number);
}

void RUX_CALL HostStore::SetFloat(const rux::WideChar* section, const rux::WideChar* key,
                                  double value) {
    write(section, key, numberText(value));
}

double RUX_CALL HostStore::GetFloat(const rux::WideChar* section, const rux::WideChar* key,
                                    double def) {
    const auto it = values_.find(makeKey(section, key));
    if (it == values_.end())
        return def;
    const auto number = parseNumber(it->second);
    return number ? *number : def;
}

void RUX_CALL HostStore::SetStr(const rux::WideChar* section, const rux::WideChar* key,
                                const rux::WideChar* value) {
    write(section, key, wideOrEmpty(value));
}

rux::HostInt RUX_CALL HostStore::GetStr(const rux::WideChar* section, const rux::WideChar* key,
                                        rux::WideChar* buffer, uint32_t bytes,
                                        const rux::WideChar* def) {
    const auto it = values_.find(makeKey(section, key));
    const std::u16string value = it != values_.end() ? it->second : wideOrEmpty(def);
    // The size arrives in bytes, and one code unit is set aside for the terminator. For "abcd" and
    // 6 bytes, room is 3, "ab" and a terminator are written, and the result is 10, the bytes the
    // whole value needs. A null buffer just asks for that size.
    const size_t room = bytes / 2;
    if (buffer != nullptr && room >= 1) {
        const size_t n = value.size() < room - 1 ? value.size() : room - 1;
        std::memcpy(buffer, value.data(), n * 2);
        buffer[n] = 0;
    }
    return static_cast<rux::HostInt>((value.size() + 1) * 2);
}

void RUX_CALL HostStore::SetBin(const rux::WideChar* section, const rux::WideChar* key,
                                const void* data, uint32_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Replaces the earlier bytes with a copy; null data stores an empty value whatever size says.
    binaries_[makeKey(section, key)] =
        bytes != nullptr ? std::vector<uint8_t>(bytes, bytes + size) : std::vector<uint8_t>();
}

rux::HostInt RUX_CALL HostStore::GetBin(const rux::WideChar* section, const rux::WideChar* key,
                                        void* buffer, uint32_t size) {
    const auto it = binaries_.find(makeKey(section, key));
    if (it == binaries_.end())
        return 0;
    const size_t n = it->second.size() < size ? it->second.size() : size;
    if (buffer != nullptr && n != 0)
        std::memcpy(buffer, it->second.data(), n);
    // The full stored size, even when fewer bytes were copied, so a caller can tell that its
    // buffer was too small.
    return static_cast<rux::HostInt>(it->second.size());
}

} // namespace ruxhost
