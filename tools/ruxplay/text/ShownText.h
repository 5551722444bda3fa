// Text from files (tags, file names) on its way to a terminal. A title may hold ESC [2J or an
// OSC sequence, which a terminal would obey (clearing or retitling it); such characters are
// shown as escapes instead: every C0 control but tab and line feed (a carriage return only
// when no line feed follows it), DEL and the C1 controls become \uXXXX (\b, \f and \r for
// those three), bytes that are not UTF-8 become \xNN. The escapes are JSON's own where JSON
// has one, so JSON stays JSON that means the same.
#pragma once

#include <iosfwd>
#include <memory>
#include <streambuf>
#include <string>
#include <string_view>

namespace ruxplay {

// Escapes text in pieces: what could still become a character (the start of a UTF-8
// sequence, a carriage return before a possible line feed) waits for the next piece.
class ControlEscaper {
public:
    std::string feed(std::string_view piece);
    // What is still waiting, escaped as it stands.
    std::string finish();

private:
    std::string pending_;
};

// All of text escaped at once.
std::string escapeControls(std::string_view text);

// While it lives, what the program writes to std::cout and std::cerr passes through a
// ControlEscaper when that stream is a terminal; a stream that is not one gets the bytes as
// they are (a file or a pipe is for a program to read, which wants the tags exactly).
class TerminalTextGuard {
public:
    TerminalTextGuard();
    ~TerminalTextGuard();
    TerminalTextGuard(const TerminalTextGuard&) = delete;
    TerminalTextGuard& operator=(const TerminalTextGuard&) = delete;
    // Writes what is still waiting and gives the streams back; for a program about to _exit.
    void finish();

private:
    class Filter;
    std::unique_ptr<Filter> out_, err_;
};

} // namespace ruxplay
