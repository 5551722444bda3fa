/*
 * Converts times and text between the program's own forms and those used on screen, on the command
 * line, in file names and in JSON. formatTime and formatClock print ticks, and parseTime reads a
 * time through parseSeconds, in integer arithmetic throughout. For text, utf8SequenceLength is the
 * one judge of what is UTF-8: isUtf8 walks a string with it, tagToUtf8 relies on that to leave
 * valid text alone, and safeFileName uses both the conversion and the sequence lengths. No
 * function keeps state.
 */
#include "Text.h"

#include <cctype>
#include <cstdio>

namespace ruxplay {

std::string formatTime(Ticks ticks) {
    if (ticks < 0)
        return "unknown";
    // Rounding comes before the split into fields, so a carry reaches the minutes: 59.9996 s
    // becomes 60000 ms and prints as 1:00.000.
    const int64_t ms = (ticks + kTicksPerMs / 2) / kTicksPerMs;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%lld:%02lld.%03lld", static_cast<long long>(ms / 60000),
                  static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms % 1000));
    return buf;
}

std::string formatClock(Ticks ticks) {
    if (ticks < 0)
        return "?:??";
    // Rounds down, unlike formatTime: 59.9 s shows as 0:59.
    const int64_t s = ticks / kTicksPerSecond;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld:%02lld", static_cast<long long>(s / 60),
                  static_cast<long long>(s % 60));
    return buf;
}

namespace {

// Digits with an optional fraction, as ticks; the whole text must be used.
std::optional<Ticks> parseSeconds(const std::string& text, bool allowAbove59) {
    size_t i = 0;
    Ticks whole = 0;
    size_t digits = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        whole = whole * 10 + (text[i] - '0');
        // Checked after every digit, so whole cannot overflow however long the text is.
        if (whole > 100'000'000)
            return std::nullopt;
        ++i;
        ++digits;
    }
    Ticks fraction = 0;
    if (i < text.size() && text[i] == '.') {
        ++i;
        Ticks scale = kTicksPerSecond / 10;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
            // Each digit is worth a tenth of the one before: ".25" adds two tenths and five
            // hundredths of kTicksPerSecond. Once scale has fallen to 0, further digits are read
            // but add nothing.
            fraction += (text[i] - '0') * scale;
            scale /= 10;
            ++i;
            ++digits;
        }
    }
    // digits counts both sides of the point, so "5." and ".5" pass while "." alone does not.
    if (digits == 0 || i != text.size() || (!allowAbove59 && whole > 59))
        return std::nullopt;
    return whole * kTicksPerSecond + fraction;
}

} // namespace

std::optional<Ticks> parseTime(const std::string& text) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos)
        return parseSeconds(text, true);
    const std::string minutes = text.substr(0, colon);
    const std::string seconds = text.substr(colon + 1);
    // Six digits at most keep std::stoll below from throwing. The test on the second character
    // refuses "1:5" and "1:5.5" but takes "1:05".
    if (minutes.empty() || minutes.size() > 6 || seconds.size() < 2 ||
        !std::isdigit(static_cast<unsigned char>(seconds[1])))
        return std::nullopt;
    for (char c : minutes)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
    const auto s = parseSeconds(seconds, false);
    if (!s)
        return std::nullopt;
    // "2:30.5" gives 2 * 60 + 30.5 = 150.5 seconds in ticks.
    return std::stoll(minutes) * 60 * kTicksPerSecond + *s;
}

namespace {

// Length of the valid UTF-8 sequence at text[i], or 0.
size_t utf8SequenceLength(const std::string& text, size_t i) {
    const auto b = static_cast<unsigned char>(text[i]);
    size_t len = 0;
    uint32_t c = 0;
    if (b < 0x80)
        return 1;
    if ((b & 0xE0) == 0xC0) {
        len = 2;
        c = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
        len = 3;
        c = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
        len = 4;
        c = b & 0x07;
    } else {
        // A continuation byte, or one from 0xF8 up, cannot start a sequence.
        return 0;
    }
    if (i + len > text.size())
        return 0;
    for (size_t k = 1; k < len; ++k) {
        const auto cont = static_cast<unsigned char>(text[i + k]);
        if ((cont & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (cont & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static const uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    // minimum is indexed by the sequence length: C0 80 decodes to 0, below 0x80, and is refused,
    // while C3 A9 decodes to 0xE9 and passes.
    if (c < minimum[len] || (c >= 0xD800 && c < 0xE000) || c > 0x10FFFF)
        return 0;
    return len;
}

bool isUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const size_t len = utf8SequenceLength(text, i);
        if (len == 0)
            return false;
        i += len;
    }
    return true;
}

} // namespace

std::string tagToUtf8(const std::string& bytes) {
    if (isUtf8(bytes))
        return bytes;
    std::string out;
    for (char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x80) {
            out += ch;
        } else {
            // The byte is taken as Latin-1, whose values equal the code points: 0xE9 becomes C3
            // A9.
            out += static_cast<char>(0xC0 | (b >> 6));
            out += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return out;
}

std::string safeFileName(const std::string& utf8) {
    constexpr size_t kMaxBytes = 120;
    const std::string text = tagToUtf8(utf8);
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const size_t len = utf8SequenceLength(text, i);
        if (len == 0) {
            ++i;
            continue;
        }
        const auto b = static_cast<unsigned char>(text[i]);
        const bool control = b < 0x20 || b == 0x7F ||
                             (len == 2 && b == 0xC2 &&
                              static_cast<unsigned char>(text[i + 1]) < 0xA0); // C1 controls
        const bool separator = b == '/' || b == '\\';
        if (!control && !separator) {
            // The limit is tested per sequence, so the cut cannot split a character.
            if (out.size() + len > kMaxBytes)
                break;
            out.append(text, i, len);
        }
        i += len;
    }
    // Separators are gone by now, so "../x" has become "..x" and ends as "x". A name with nothing
    // else left comes back empty, which callers have to expect.
    const size_t first = out.find_first_not_of(". \t");
    if (first == std::string::npos)
        return "";
    out.erase(0, first);
    // Done after the cut at kMaxBytes, which can itself leave a space or dot at the end.
    while (!out.empty() && (out.back() == ' ' || out.back() == '.'))
        out.pop_back();
    return out;
}

std::string jsonString(const std::string& utf8) {
    std::string out = "\"";
    for (char ch : utf8) {
        const auto b = static_cast<unsigned char>(ch);
        switch (ch) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            // Bytes from 0x80 up are copied as they are, so the result is valid JSON only for
            // UTF-8 input; tagToUtf8 provides that.
            if (b < 0x20 || b == 0x7F) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", b);
                out += buf;
            } else {
                out += ch;
            }
        }
    }
    return out + "\"";
}

std::string lowerAscii(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

} // namespace ruxplay
