// Text helpers of the program: times as the user reads and types them, tag bytes as UTF-8,
// and safe file names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "timing/PlayTime.h"

namespace ruxplay {

// "m:ss.mmm" under an hour, "h:mm:ss.mmm" from an hour on, or "unknown" for a negative time.
std::string formatTime(Ticks ticks);
// Like formatTime but without the milliseconds, for status lines: "m:ss" or "h:mm:ss".
std::string formatClock(Ticks ticks);

// A time as typed: seconds ("150", "2.5"), minutes and seconds ("2:30", "1:02.250", minutes
// unbounded) or hours, minutes and seconds ("1:02:03", "1:02:03.5").
// Nullopt for anything else, including negative times.
std::optional<Ticks> parseTime(const std::string& text);

// Tag values arrive as the file's own bytes. Valid UTF-8 is kept; otherwise Shift-JIS (as
// Windows reads it, CP932) when the whole text decodes to printable characters, which is
// what Japanese sets carry; anything else is read as Latin-1, so every byte stays visible.
std::string tagToUtf8(const std::string& bytes);

// A title made fit for a file name: path separators, control characters and leading dots
// removed, blanks trimmed, and cut (on a character boundary) to keep the name short.
std::string safeFileName(const std::string& utf8);

std::string lowerAscii(std::string text);

// Length of the valid UTF-8 sequence at text[i] (overlong forms, surrogates and values past
// U+10FFFF are not), or 0.
size_t utf8SequenceLength(std::string_view text, size_t i);

// The longest start of utf8 that fits in columns (2 for a wide East Asian character, else 1),
// cut between characters; its width in *used.
std::string fitColumns(const std::string& utf8, int columns, int* used = nullptr);

} // namespace ruxplay
