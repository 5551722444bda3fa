// Keys while playing: the decoding of terminal input, and every key pressed on a
// pseudo-terminal while the program plays into SDL's disk driver.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Keys.h"

using namespace ruxplay;

namespace {

std::string describe(const std::vector<Key>& keys) {
    static const char* const names[] = {"Char", "Enter", "Escape", "Up",       "Down",
                                        "Left", "Right", "PageUp", "PageDown", "Other"};
    std::string text;
    for (const Key& k : keys) {
        text += names[static_cast<int>(k.code)];
        if (k.code == KeyCode::Char)
            text += std::string("(") + k.ch + ")";
        text += " ";
    }
    return text;
}

std::vector<Key> decodeInPieces(const std::string& bytes, const std::vector<size_t>& cuts) {
    KeyDecoder decoder;
    std::vector<Key> keys;
    size_t from = 0;
    for (const size_t cut : cuts) {
        decoder.feed(bytes.substr(from, cut - from), keys);
        from = cut;
    }
    decoder.feed(bytes.substr(from), keys);
    decoder.expire(keys);
    return keys;
}

TEST(KeyDecoder, EveryKeyWholeCutAnywhereAndByteByByte) {
    const Key up{KeyCode::Up, 0}, down{KeyCode::Down, 0}, left{KeyCode::Left, 0},
        right{KeyCode::Right, 0}, pgUp{KeyCode::PageUp, 0}, pgDn{KeyCode::PageDown, 0},
        esc{KeyCode::Escape, 0}, enter{KeyCode::Enter, 0}, other{KeyCode::Other, 0};
    auto ch = [](char c) { return Key{KeyCode::Char, c}; };
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<Key> keys;
    };
    const Case cases[] = {
        {"letters, space, ?", "nN p?", {ch('n'), ch('N'), ch(' '), ch('p'), ch('?')}},
        {"Enter as CR and as LF", "\r\n", {enter, enter}},
        {"arrows", "\x1b[A\x1b[B\x1b[C\x1b[D", {up, down, right, left}},
        {"arrows in application mode", "\x1bOA\x1bOB\x1bOC\x1bOD", {up, down, right, left}},
        {"arrows with a modifier", "\x1b[1;5C\x1b[1;2D", {right, left}},
        {"PgUp, PgDn", "\x1b[5~\x1b[6~", {pgUp, pgDn}},
        {"a lone ESC", "\x1b", {esc}},
        {"ESC ESC", "\x1b\x1b", {esc, esc}},
        {"ESC then a sequence", "\x1b\x1b[A", {esc, up}},
        {"keys around a sequence", "q\x1b[Dn", {ch('q'), left, ch('n')}},
        {"unbound sequences", "\x1b[3~\x1b[H\x1bOP", {other, other, other}},
        {"Alt-q is not q", "\x1bq", {other}},
        {"a sequence cut off at the end", "\x1b[1;", {other}},
        {"a sequence cut by a new one", "\x1b[5\x1b[A", {other, up}},
        {"a sequence cut by a control byte", "\x1b[\x03n", {other, other, ch('n')}},
        {"an overlong sequence keeps its digits",
         "\x1b[" + std::string(40, '9') + "A0",
         {other, ch('0')}},
        {"UTF-8 and control bytes", "\xc3\xa9\x7f", {other, other, other}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string want = describe(c.keys);
        EXPECT_EQ(describe(decodeInPieces(c.bytes, {})), want);
        for (size_t cut = 1; cut < c.bytes.size(); ++cut) {
            SCOPED_TRACE("cut at " + std::to_string(cut));
            EXPECT_EQ(describe(decodeInPieces(c.bytes, {cut})), want);
        }
        std::vector<size_t> everyByte;
        for (size_t i = 1; i < c.bytes.size(); ++i)
            everyByte.push_back(i);
        EXPECT_EQ(describe(decodeInPieces(c.bytes, everyByte)), want);
    }
}

TEST(KeyDecoder, HoldsOnlyWhatMayStillGrow) {
    KeyDecoder d;
    std::vector<Key> keys;
    d.feed("\x1b", keys);
    EXPECT_TRUE(d.pending());
    d.feed("[", keys);
    EXPECT_TRUE(d.pending());
    d.feed("A", keys);
    EXPECT_FALSE(d.pending());
    d.feed("n", keys);
    EXPECT_FALSE(d.pending());
    EXPECT_EQ(keys.size(), 2u);
}

} // namespace
