#include "play/Keys.h"

#include <algorithm>

namespace ruxplay {

namespace {

constexpr char kEsc = '\x1b';
// A sequence longer than any key sends is noise (a stray report); it is dropped whole.
constexpr size_t kLongestSequence = 16;

Key keyOf(KeyCode code) {
    return Key{code, 0};
}

// The final byte of ESC [ ... with its parameters.
Key csiKey(const std::string& params, char final) {
    switch (final) {
    // Modifiers (ESC [ 1 ; 5 C for Ctrl-Right) do not change what an arrow does.
    case 'A':
        return keyOf(KeyCode::Up);
    case 'B':
        return keyOf(KeyCode::Down);
    case 'C':
        return keyOf(KeyCode::Right);
    case 'D':
        return keyOf(KeyCode::Left);
    case '~': {
        const std::string first = params.substr(0, params.find(';'));
        if (first == "5")
            return keyOf(KeyCode::PageUp);
        if (first == "6")
            return keyOf(KeyCode::PageDown);
        return keyOf(KeyCode::Other);
    }
    default:
        return keyOf(KeyCode::Other);
    }
}

} // namespace

void KeyDecoder::feed(std::string_view bytes, std::vector<Key>& keys) {
    for (const char c : bytes)
        take(c, keys);
}

void KeyDecoder::take(char c, std::vector<Key>& keys) {
    const auto u = static_cast<unsigned char>(c);
    if (held_.empty()) {
        if (c == kEsc)
            held_ = c;
        else if (c == '\r' || c == '\n')
            keys.push_back(keyOf(KeyCode::Enter));
        else if (u >= 0x20 && u < 0x7F)
            keys.push_back(Key{KeyCode::Char, c});
        else
            keys.push_back(keyOf(KeyCode::Other));
        return;
    }
    if (held_.size() == 1) {
        if (c == '[' || c == 'O') {
            held_ += c;
        } else if (c == kEsc) {
            keys.push_back(keyOf(KeyCode::Escape)); // the new ESC is held in turn
        } else {
            keys.push_back(keyOf(KeyCode::Other)); // Alt and a key: nothing is bound to it
            held_.clear();
        }
        return;
    }
    if (held_[1] == 'O') {
        // ESC O A..D: the arrows of a terminal in application cursor mode.
        const Key arrow = c >= 'A' && c <= 'D' ? csiKey("", c) : keyOf(KeyCode::Other);
        keys.push_back(arrow);
        held_.clear();
        return;
    }
    if (u >= 0x20 && u <= 0x3F) { // parameter and intermediate bytes
        // Kept to the end, so that the digits of an overlong one never count as keys.
        if (held_.size() < kLongestSequence)
            held_ += c;
        else
            overlong_ = true;
        return;
    }
    if (u >= 0x40 && u <= 0x7E) {
        keys.push_back(overlong_ ? keyOf(KeyCode::Other) : csiKey(held_.substr(2), c));
        held_.clear();
        overlong_ = false;
        return;
    }
    // A control byte inside a sequence: the sequence was cut; the byte counts by itself.
    keys.push_back(keyOf(KeyCode::Other));
    held_.clear();
    overlong_ = false;
    take(c, keys);
}

void KeyDecoder::expire(std::vector<Key>& keys) {
    if (held_.empty())
        return;
    keys.push_back(keyOf(held_.size() == 1 ? KeyCode::Escape : KeyCode::Other));
    held_.clear();
    overlong_ = false;
}

namespace {

struct Binding {
    KeyAction action;
    Key keys[3]; // unused places are Other
    std::string what;
};

constexpr Key ch(char c) {
    return Key{KeyCode::Char, c};
}
constexpr Key code(KeyCode k) {
    return Key{k, 0};
}

// n/p for songs as in gbsplay, < > for files as in mpv, Enter for the next file as in
// mplayer; arrows seek and 9/0 and / * set the volume as in mpv and mplayer.
const std::vector<Binding>& bindings() {
    const auto seconds = [](int s) { return std::to_string(s) + " s"; };
    const std::string step = std::to_string(kVolumeStep) + " %";
    static const std::vector<Binding> table = {
        {KeyAction::NextSong, {ch('n'), code(KeyCode::PageDown)}, "next song"},
        {KeyAction::PreviousSong, {ch('p'), code(KeyCode::PageUp)}, "previous song"},
        {KeyAction::NextFile, {ch('>'), ch('N'), code(KeyCode::Enter)}, "next file"},
        {KeyAction::PreviousFile, {ch('<'), ch('P')}, "previous file"},
        {KeyAction::Pause, {ch(' ')}, "pause, resume"},
        {KeyAction::SeekBack, {code(KeyCode::Left)}, "back " + seconds(kSeekSeconds)},
        {KeyAction::SeekForward, {code(KeyCode::Right)}, "forward " + seconds(kSeekSeconds)},
        {KeyAction::SeekBackLong, {code(KeyCode::Down)}, "back " + seconds(kLongSeekSeconds)},
        {KeyAction::SeekForwardLong, {code(KeyCode::Up)}, "forward " + seconds(kLongSeekSeconds)},
        {KeyAction::VolumeDown, {ch('9'), ch('/')}, "volume down " + step},
        {KeyAction::VolumeUp, {ch('0'), ch('*')}, "volume up " + step},
        {KeyAction::Help, {ch('?')}, "this list"},
        {KeyAction::Quit, {ch('q'), code(KeyCode::Escape)}, "quit"},
    };
    return table;
}

std::string nameOf(const Key& key) {
    switch (key.code) {
    case KeyCode::Char:
        return key.ch == ' ' ? std::string("Space") : std::string(1, key.ch);
    case KeyCode::Enter:
        return "Enter";
    case KeyCode::Escape:
        return "Esc";
    case KeyCode::Up:
        return "Up";
    case KeyCode::Down:
        return "Down";
    case KeyCode::Left:
        return "Left";
    case KeyCode::Right:
        return "Right";
    case KeyCode::PageUp:
        return "PgUp";
    case KeyCode::PageDown:
        return "PgDn";
    case KeyCode::Other:
        break;
    }
    return "";
}

} // namespace

KeyAction actionFor(const Key& key) {
    if (key.code == KeyCode::Other)
        return KeyAction::None;
    for (const Binding& b : bindings())
        if (std::find(std::begin(b.keys), std::end(b.keys), key) != std::end(b.keys))
            return b.action;
    return KeyAction::None;
}

std::string keyHelp() {
    std::string text;
    for (const Binding& b : bindings()) {
        std::string names;
        for (const Key& k : b.keys) {
            if (k.code == KeyCode::Other)
                continue;
            names += (names.empty() ? "" : ", ") + nameOf(k);
        }
        names.resize(std::max<size_t>(names.size(), 16), ' ');
        text += "  " + names + b.what + "\n";
    }
    return text;
}

} // namespace ruxplay
