/*
 * Reads playlist text line by line, without touching the file system. parsePlaylist trims each
 * line and hands it to parseExtendedLine, which looks for the type marker and then reads song,
 * title and times from left to right, moving one position along the line. A line ends in one of
 * three ways: as an entry, as a problem text that drops it, or as neither, which makes the whole
 * line a plain path. The helpers pass views into the caller's text and copy what an entry keeps.
 */
#include "queue/Playlist.h"

#include <cctype>

#include "text/Text.h"

namespace ruxplay {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (isBlank(s.front()) || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (isBlank(s.back()) || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

bool isTypeChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0;
}

// Where "::type" starts: a type word followed by a comma or the end of the line. npos for
// a plain path. A backslash escapes the next character of the path.
size_t typeMarker(std::string_view line) {
    // A "::" that does not qualify is passed over and the search goes on: in "a::b c::NSF,3" the
    // first pair fails, because neither a comma nor the end follows "b" and its blank, so the
    // marker is the second pair.
    for (size_t i = 0; i + 2 < line.size(); ++i) {
        if (line[i] == '\\') {
            ++i;
            continue;
        }
        if (line[i] != ':' || line[i + 1] != ':')
            continue;
        size_t end = i + 2;
        while (end < line.size() && isTypeChar(line[end]))
            ++end;
        const bool typed = end > i + 2;
        while (end < line.size() && isBlank(line[end]))
            ++end;
        if (typed && (end == line.size() || line[end] == ','))
            return i;
    }
    return std::string_view::npos;
}

std::string unescape(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size())
            ++i;
        out += s[i];
    }
    return out;
}

// The song field: decimal from 1 (from 0 for KSS, whose sets number their songs so), or
// $hex from 0.
std::optional<uint32_t> parseSong(std::string_view field, const std::string& type,
                                  std::string* problem) {
    const bool hex = !field.empty() && field.front() == '$';
    if (hex)
        field.remove_prefix(1);
    // Eight digits at most, counted after the $, keep the sum below from overflowing 64 bits.
    if (field.empty() || field.size() > 8) {
        *problem = "not a song number: '" + std::string(hex ? "$" : "") + std::string(field) + "'";
        return std::nullopt;
    }
    uint64_t n = 0;
    for (char c : field) {
        const auto u = static_cast<unsigned char>(c);
        int digit = -1;
        if (std::isdigit(u))
            digit = c - '0';
        else if (hex && std::isxdigit(u))
            digit = std::tolower(u) - 'a' + 10;
        if (digit < 0) {
            *problem =
                "not a song number: '" + std::string(hex ? "$" : "") + std::string(field) + "'";
            return std::nullopt;
        }
        n = n * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
    }
    // n is brought to a count from 0 however the field was written, and the return adds 1: "3" for
    // NSF becomes 2 and returns 3, "3" for KSS stays 3 and returns 4, "$1F" is 31 and returns 32.
    const bool fromZero = hex || lowerAscii(type) == "kss";
    if (!fromZero) {
        if (n == 0) {
            *problem = "song 0: a decimal song is counted from 1 (from 0 for KSS; $hex from 0)";
            return std::nullopt;
        }
        --n;
    }
    // Keeps the returned n + 1 at 65535 or below, the ceiling parseSongSpans sets too.
    if (n >= 65535) {
        *problem = "song number too large: '" + std::string(field) + "'";
        return std::nullopt;
    }
    return static_cast<uint32_t>(n + 1);
}

std::optional<Ticks> parseField(std::string_view field, const char* what, std::string* problem) {
    const std::optional<Ticks> t = parseTime(std::string(field));
    if (!t)
        *problem = std::string("not a ") + what + ": '" + std::string(field) + "'";
    return t;
}

// The title from at: it runs to a comma that a time, a '-', another comma or the end
// follows, so that "Boss, Part 2" needs no escape while "Boss\, 2" does: the rule libgme's own
// reader has. at is left after that comma.
std::string readTitle(std::string_view line, size_t& at) {
    std::string title;
    while (at < line.size()) {
        const char c = line[at++];
        if (c == '\\' && at < line.size()) {
            title += line[at++];
            continue;
        }
        // Looks ahead without moving at, so a comma that belongs to the title stays in it. In
        // "Boss, Part 2,1:30" the first comma is followed by P and kept, the second by a digit and
        // ends the title.
        if (c == ',') {
            size_t next = at;
            while (next < line.size() && isBlank(line[next]))
                ++next;
            if (next == line.size() || line[next] == ',' || line[next] == '-' ||
                std::isdigit(static_cast<unsigned char>(line[next])))
                break;
        }
        title += c;
    }
    return std::string(trim(title));
}

// length, loop, fade and repeat from at, each "" when not given.
std::vector<std::string_view> timeFields(std::string_view line, size_t at) {
    std::vector<std::string_view> fields;
    // An at equal to the line's size still yields one empty field, then moves past the size and
    // ends the loop. The resize below pads with empty views, so readTimes can index the fields
    // unchecked.
    while (at <= line.size() && fields.size() < 4) {
        const size_t end = std::min(line.find(',', at), line.size());
        fields.push_back(trim(line.substr(at, end - at)));
        at = end + 1;
    }
    fields.resize(4);
    return fields;
}

// The entry's times from the fields; false with *problem set for one that is no time.
bool readTimes(const std::vector<std::string_view>& fields, PlaylistEntry& entry,
               std::string* problem) {
    if (!fields[0].empty() && !(entry.length = parseField(fields[0], "length", problem)))
        return false;
    std::string_view loop = fields[1];
    if (loop == "-") {
        entry.loop = entry.length;
    } else if (!loop.empty()) {
        const bool introGiven = loop.back() == '-';
        if (introGiven)
            loop.remove_suffix(1);
        const std::optional<Ticks> t = parseField(trim(loop), "loop time", problem);
        if (!t)
            return false;
        // A plain time loops from the start. "30-" needs a length longer than the intro: with 2:30
        // it gives an intro of 30 s and a loop of 2:00; with no length, or one of 30 s or less,
        // the field is dropped without a problem.
        if (!introGiven) {
            entry.intro = 0;
            entry.loop = t;
        } else if (entry.length && *t < *entry.length) {
            entry.intro = t;
            entry.loop = *entry.length - *t;
        }
    }
    // Assigns and tests in one: a fade that parses is stored and makes the result true. The repeat
    // count in fields[3] is not read.
    return fields[2].empty() || (entry.fade = parseField(fields[2], "fade", problem));
}

} // namespace

std::optional<PlaylistEntry> parseExtendedLine(std::string_view line, std::string* problem) {
    problem->clear();
    line = trim(line);
    const size_t marker = typeMarker(line);
    if (marker == std::string_view::npos)
        return std::nullopt;
    PlaylistEntry entry;
    entry.path = unescape(trim(line.substr(0, marker)));
    size_t at = marker + 2;
    const size_t typeEnd = line.find(',', at);
    entry.type = std::string(trim(line.substr(at, typeEnd - at)));
    if (entry.path.empty()) {
        *problem = "no file before ::" + entry.type;
        return std::nullopt;
    }
    if (typeEnd == std::string_view::npos)
        return entry;
    at = typeEnd + 1;

    const size_t songEnd = std::min(line.find(',', at), line.size());
    const std::string_view song = trim(line.substr(at, songEnd - at));
    if (!song.empty()) {
        entry.song = parseSong(song, entry.type, problem);
        if (!entry.song)
            return std::nullopt;
    }
    at = songEnd == line.size() ? songEnd : songEnd + 1;

    entry.title = readTitle(line, at);
    if (!readTimes(timeFields(line, at), entry, problem))
        return std::nullopt;
    return entry;
}

ParsedPlaylist parsePlaylist(std::string_view text) {
    ParsedPlaylist result;
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    int number = 0;
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        const std::string_view line =
            trim(text.substr(0, nl == std::string_view::npos ? text.size() : nl));
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        ++number;
        if (line.empty() || line.front() == '#')
            continue;
        std::string problem;
        std::optional<PlaylistEntry> entry = parseExtendedLine(line, &problem);
        // Tested before entry: a broken extended line also comes back as nullopt and must not fall
        // through to be taken as a path.
        if (!problem.empty()) {
            result.problems.emplace_back(number, problem);
            continue;
        }
        if (!entry) {
            // A plain path is kept as written, backslashes included, so that the queue can still
            // try them as folder separators.
            entry.emplace();
            entry->path = std::string(line);
        }
        entry->line = number;
        result.entries.push_back(std::move(*entry));
    }
    return result;
}

bool isPlaylistPath(const std::string& path) {
    // Whichever of dot and slash comes last decides: in "set.m3u/readme" it is the slash, so a
    // folder's ending does not count.
    const size_t dot = path.find_last_of("./");
    if (dot == std::string::npos || path[dot] != '.')
        return false;
    const std::string ext = lowerAscii(path.substr(dot));
    return ext == ".m3u" || ext == ".m3u8";
}

} // namespace ruxplay
