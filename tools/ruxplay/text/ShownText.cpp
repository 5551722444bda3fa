/*
 * Makes text harmless to show by turning control characters and stray bytes into visible escapes.
 * escapeSome does the work for both uses: at once through escapeControls, or piece by piece
 * through ControlEscaper, which keeps an unfinished tail until the next feed or finish.
 * TerminalTextGuard puts a Filter with its own escaper in front of std::cout and std::cerr where
 * they are terminals. finish has to run before the streams' own buffers are used again, and the
 * destructors see to that.
 */
#include "text/ShownText.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "text/Text.h"

namespace ruxplay {

namespace {

std::string escaped(uint32_t code) {
    switch (code) {
    case '\b':
        return "\\b";
    case '\f':
        return "\\f";
    case '\r':
        return "\\r";
    default:
        break;
    }
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(code));
    return buf;
}

std::string escapedByte(unsigned char byte) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02X", byte);
    return buf;
}

// The bytes a UTF-8 sequence starting with lead takes; 0 for a byte no sequence starts with.
size_t expectedLength(unsigned char lead) {
    // 0xC0 and 0xC1 could only start overlong forms, and bytes from 0xF5 on would pass U+10FFFF,
    // so neither is worth waiting for.
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if ((lead & 0xF0) == 0xE0)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

// The start of a UTF-8 sequence that the bytes to come may still complete.
bool mayComplete(std::string_view text, size_t i) {
    const size_t want = expectedLength(static_cast<unsigned char>(text[i]));
    // With all its bytes present the sequence is simply invalid, and waiting would not help.
    if (want == 0 || i + want <= text.size())
        return false;
    for (size_t k = i + 1; k < text.size(); ++k)
        if ((static_cast<unsigned char>(text[k]) & 0xC0) != 0x80)
            return false;
    return true;
}

// Escapes text, leaving in *rest what a later piece may complete (when more may come).
std::string escapeSome(std::string_view text, bool more, std::string* rest) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b == '\r') {
            // The line feed that would make this an ordinary line end may open the next piece.
            if (i + 1 == text.size() && more)
                break;
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                out += "\r\n";
                i += 2;
            } else {
                out += escaped(b);
                ++i;
            }
            continue;
        }
        if (b < 0x80) {
            if ((b < 0x20 && b != '\t' && b != '\n') || b == 0x7F)
                out += escaped(b);
            else
                out += static_cast<char>(b);
            ++i;
            continue;
        }
        const size_t len = utf8SequenceLength(text, i);
        if (len == 0) {
            // E3 81 at the end of a piece waits for its third byte; E3 followed by a letter is
            // escaped as \xE3 at once.
            if (more && mayComplete(text, i))
                break;
            out += escapedByte(b);
            // Only this byte is given up; the next one is looked at afresh and may start a valid
            // character.
            ++i;
            continue;
        }
        const auto second = static_cast<unsigned char>(text[i + 1]);
        // For lead byte C2 the second byte equals the code point, so C2 9B is U+009B.
        if (len == 2 && b == 0xC2 && second < 0xA0) // U+0080 to U+009F
            out += escaped(0x80u + (second - 0x80u));
        else
            out.append(text.substr(i, len));
        i += len;
    }
    // After a break, i stands at the first byte held back; after a full pass the rest is empty,
    // which clears the old pending text.
    if (rest != nullptr)
        rest->assign(text.substr(i));
    return out;
}

} // namespace

std::string ControlEscaper::feed(std::string_view piece) {
    if (pending_.empty())
        return escapeSome(piece, true, &pending_);
    // The joined copy is needed because escapeSome overwrites pending_ while it still reads from
    // its input.
    const std::string joined = pending_ + std::string(piece);
    return escapeSome(joined, true, &pending_);
}

std::string ControlEscaper::finish() {
    const std::string rest = std::move(pending_);
    pending_.clear();
    return escapeSome(rest, false, nullptr);
}

std::string escapeControls(std::string_view text) {
    return escapeSome(text, false, nullptr);
}

// A stream buffer in front of the stream's own: every piece written is escaped and passed on
// at once, so the order with what goes to the same terminal through stdio stays.
class TerminalTextGuard::Filter final : public std::streambuf {
public:
    // rdbuf installs this filter and returns the buffer it replaces, which becomes the target.
    explicit Filter(std::ostream& stream) : stream_(stream), next_(stream.rdbuf(this)) {}
    ~Filter() override { finish(); }

    void finish() {
        if (next_ == nullptr)
            return;
        // The held tail must go out while next_ is still set; the null afterwards makes a second
        // call do nothing.
        pass(escaper_.finish());
        next_->pubsync();
        stream_.rdbuf(next_);
        next_ = nullptr;
    }

protected:
    // No put area is ever set, so single characters arrive here one by one, and the escaper joins
    // those of one sequence.
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        const char ch = traits_type::to_char_type(c);
        return pass(escaper_.feed(std::string_view(&ch, 1))) ? c : traits_type::eof();
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        // Held bytes count as written, since the escaper has taken them; 0 reports that the target
        // failed.
        return pass(escaper_.feed(std::string_view(s, static_cast<size_t>(n)))) ? n : 0;
    }
    int sync() override { return next_ == nullptr ? 0 : next_->pubsync(); }

private:
    bool pass(const std::string& text) {
        // Empty text is normal when the whole piece is waiting, so it counts as success.
        if (next_ == nullptr || text.empty())
            return true;
        const auto n = static_cast<std::streamsize>(text.size());
        return next_->sputn(text.data(), n) == n;
    }

    std::ostream& stream_;
    std::streambuf* next_;
    ControlEscaper escaper_;
};

TerminalTextGuard::TerminalTextGuard() {
    if (isatty(STDOUT_FILENO) != 0)
        out_ = std::make_unique<Filter>(std::cout);
    if (isatty(STDERR_FILENO) != 0)
        err_ = std::make_unique<Filter>(std::cerr);
}

TerminalTextGuard::~TerminalTextGuard() {
    finish();
}

void TerminalTextGuard::finish() {
    if (out_)
        out_->finish();
    if (err_)
        err_->finish();
}

} // namespace ruxplay
