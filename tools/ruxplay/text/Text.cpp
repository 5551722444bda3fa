/*
 * Converts times to and from text, and turns tag bytes into UTF-8, file names and column-limited
 * text. utf8SequenceLength is the shared check: it rejects malformed input with 0, and codePointAt
 * may only be given lengths it has approved. tagToUtf8 tries UTF-8, then Japanese CP932, then
 * falls back to Latin-1, and safeFileName builds on its result. The parsers return nullopt unless
 * the whole text fits the expected form.
 */
#include "text/Text.h"

#include <iconv.h>

#include <cctype>
#include <cstdio>
#include <memory>

namespace ruxplay {

std::string formatTime(Ticks ticks) {
    if (ticks < 0)
        return "unknown";
    // Rounding comes before the split into fields, so a time half a millisecond short of a minute
    // becomes 60000 ms and prints as 1:00.000, not with 1000 in the last field.
    const auto ms = static_cast<long long>((ticks + kTicksPerMs / 2) / kTicksPerMs);
    char buf[48];
    if (ms >= 3'600'000)
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld.%03lld", ms / 3'600'000,
                      ms / 60'000 % 60, ms / 1000 % 60, ms % 1000);
    else
        std::snprintf(buf, sizeof buf, "%lld:%02lld.%03lld", ms / 60'000, ms / 1000 % 60,
                      ms % 1000);
    return buf;
}

std::string formatClock(Ticks ticks) {
    if (ticks < 0)
        return "?:??";
    // The fraction is dropped, not rounded: 59.9 s shows as 0:59, so a running clock does not get
    // ahead of the time played.
    const auto s = static_cast<long long>(ticks / kTicksPerSecond);
    char buf[32];
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%lld:%02lld", s / 60, s % 60);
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
        // Checked at each digit, so a digit string of any length stops before the sum can
        // overflow.
        if (whole > 100'000'000)
            return std::nullopt;
        ++i;
        ++digits;
    }
    Ticks fraction = 0;
    if (i < text.size() && text[i] == '.') {
        ++i;
        // The first decimal is worth a tenth of a second and each further one a tenth of that;
        // once scale reaches 0, more digits are accepted but add nothing.
        Ticks scale = kTicksPerSecond / 10;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
            fraction += (text[i] - '0') * scale;
            scale /= 10;
            ++i;
            ++digits;
        }
    }
    // Digits on both sides of the point are counted together, so "5." and ".5" pass but "." does
    // not. The limit of 59 applies after a colon: "75" is 75 s, while "1:75" is refused.
    if (digits == 0 || i != text.size() || (!allowAbove59 && whole > 59))
        return std::nullopt;
    return whole * kTicksPerSecond + fraction;
}

bool allDigits(const std::string& text) {
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    // Empty text is refused, which keeps std::stoll from throwing on it in parseTime.
    return !text.empty();
}

} // namespace

// Takes seconds alone, m:ss or h:mm:ss, the last part with an optional fraction. "1:02:03.5" gives
// 62 minutes and 3.5 s, so 3723.5 s.
std::optional<Ticks> parseTime(const std::string& text) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos)
        return parseSeconds(text, true);
    const size_t second = text.find(':', colon + 1);
    const std::string first = text.substr(0, colon);
    // Six digits at most keep std::stoll within range.
    if (!allDigits(first) || first.size() > 6)
        return std::nullopt;
    Ticks minutes = std::stoll(first);
    size_t secondsAt = colon + 1;
    if (second != std::string::npos) {
        // h:mm:ss, the minutes as a clock shows them.
        const std::string mm = text.substr(colon + 1, second - colon - 1);
        if (mm.size() != 2 || !allDigits(mm) || std::stoll(mm) > 59)
            return std::nullopt;
        // Until here minutes held the hours, as the first field's meaning depends on a second
        // colon.
        minutes = minutes * 60 + std::stoll(mm);
        secondsAt = second + 1;
    }
    const std::string seconds = text.substr(secondsAt);
    // One-digit seconds such as "1:5" or "1:5.2" are refused. A third colon fails in parseSeconds,
    // which must use up the whole text.
    if (seconds.size() < 2 || !std::isdigit(static_cast<unsigned char>(seconds[1])))
        return std::nullopt;
    const auto s = parseSeconds(seconds, false);
    if (!s)
        return std::nullopt;
    return minutes * 60 * kTicksPerSecond + *s;
}

// Needs i below text.size(), as the lead byte is read unchecked. Returns 1 to 4 for a valid
// sequence and 0 for anything else, a sequence cut off by the end included.
size_t utf8SequenceLength(std::string_view text, size_t i) {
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
    // C0 AF decodes to 0x2F, below the 0x80 a two-byte form must reach, and ED A0 80 decodes to
    // the surrogate 0xD800; both give 0.
    if (c < minimum[len] || (c >= 0xD800 && c < 0xE000) || c > 0x10FFFF)
        return 0;
    return len;
}

namespace {

bool isUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const size_t len = utf8SequenceLength(text, i);
        if (len == 0)
            return false;
        i += len;
    }
    return true;
}

// The code point of the valid UTF-8 sequence of len bytes at text[i].
uint32_t codePointAt(const std::string& text, size_t i, size_t len) {
    // Indexed by length, each mask keeps the payload bits of that length's lead byte.
    static const unsigned char leadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    uint32_t c = static_cast<unsigned char>(text[i]) & leadMask[len];
    for (size_t k = 1; k < len; ++k)
        c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    return c;
}

struct IconvCloser {
    void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};

// The text read as CP932, when every byte belongs to a character and none of them is a
// control or a private-use one: those never occur in real titles, while Latin-1 letters
// (ñ, ö, ...) that merely look like CP932 lead bytes decode to them.
std::optional<std::string> shiftJisToUtf8(const std::string& bytes) {
    iconv_t cd = iconv_open("UTF-8", "CP932");
    // iconv_open reports failure as -1, not null. The second name serves an iconv that does not
    // know CP932.
    if (cd == reinterpret_cast<iconv_t>(-1))
        cd = iconv_open("UTF-8", "SHIFT_JIS");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    const std::unique_ptr<void, IconvCloser> closer(cd);
    std::string in = bytes;
    // One CP932 byte gives at most three UTF-8 bytes.
    std::string out(in.size() * 3 + 8, '\0');
    char* inPtr = in.data();
    size_t inLeft = in.size();
    char* outPtr = out.data();
    size_t outLeft = out.size();
    // Any byte iconv cannot convert, or a character cut off at the end, rejects the whole text, so
    // the caller can try its next reading.
    if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1) || inLeft != 0)
        return std::nullopt;
    out.resize(out.size() - outLeft);
    for (size_t i = 0; i < out.size();) {
        const size_t len = utf8SequenceLength(out, i);
        if (len == 0)
            return std::nullopt;
        const uint32_t c = codePointAt(out, i, len);
        const bool control = (c < 0x20 && c != '\t' && c != '\n') || (c >= 0x7F && c < 0xA0);
        const bool privateUse = c >= 0xE000 && c < 0xF900;
        if (control || privateUse)
            return std::nullopt;
        i += len;
    }
    return out;
}

// Columns a code point takes: 2 for the wide East Asian ranges, else 1.
int columnsOf(uint32_t cp) {
    // U+FF61 and on, the halfwidth katakana, are left out on purpose of the range ending at U+FF60
    // and take one column.
    const bool wide = (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
                      (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
                      (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
                      (cp >= 0xFFE0 && cp <= 0xFFE6) || cp >= 0x20000;
    return wide ? 2 : 1;
}

} // namespace

std::string fitColumns(const std::string& utf8, int columns, int* used) {
    int width = 0;
    size_t at = 0;
    while (at < utf8.size()) {
        // A byte that begins no character stands for one column, as its replacement would.
        const size_t length = utf8SequenceLength(utf8, at);
        const int w = length == 0 ? 1 : columnsOf(codePointAt(utf8, at, length));
        // A wide character that would cross the limit is left out whole, so used may end one below
        // columns: two kanji in 3 columns give one kanji and a width of 2.
        if (width + w > columns)
            break;
        width += w;
        at += length == 0 ? 1 : length;
    }
    if (used != nullptr)
        *used = width;
    return utf8.substr(0, at);
}

std::string tagToUtf8(const std::string& bytes) {
    // UTF-8 is tried first because its strict form rarely fits other encodings by chance, while
    // CP932 accepts many byte pairs. Plain ASCII and empty text return here unchanged.
    if (isUtf8(bytes))
        return bytes;
    if (auto decoded = shiftJisToUtf8(bytes))
        return *decoded;
    std::string out;
    for (char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x80) {
            out += ch;
        } else {
            // Latin-1 bytes equal their code points, so two UTF-8 bytes always suffice and this
            // last step cannot fail: F1 (ñ) becomes C3 B1.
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
            // The limit counts bytes but cuts between characters: with 119 bytes used, a
            // three-byte character ends the name there.
            if (out.size() + len > kMaxBytes)
                break;
            out.append(text, i, len);
        }
        i += len;
    }
    // Leading dots go so that the name is neither hidden nor "..". A name of only dots and blanks
    // comes back empty, which the caller must expect.
    const size_t first = out.find_first_not_of(". \t");
    if (first == std::string::npos)
        return "";
    out.erase(0, first);
    while (!out.empty() && (out.back() == ' ' || out.back() == '.'))
        out.pop_back();
    return out;
}

std::string lowerAscii(std::string text) {
    // The cast to unsigned char matters: std::tolower is undefined for the negative values a plain
    // char may hold.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

} // namespace ruxplay
