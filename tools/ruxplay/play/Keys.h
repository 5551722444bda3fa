// Keys while playing: the bytes a terminal sends, decoded into keys, and what each key does.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ruxplay {

enum class KeyCode { Char, Enter, Escape, Up, Down, Left, Right, PageUp, PageDown, Other };

struct Key {
    KeyCode code = KeyCode::Other;
    char ch = 0; // for Char: the byte typed
    bool operator==(const Key& o) const { return code == o.code && ch == o.ch; }
};

// Turns terminal input into keys. A sequence cut between two reads is held until the rest
// arrives. ESC starts every sequence and is also a key of its own, so a lone ESC is only known
// for what it is once nothing followed it for a moment: the caller then calls expire().
class KeyDecoder {
public:
    // Appends the keys completed by bytes to keys.
    void feed(std::string_view bytes, std::vector<Key>& keys);
    // True while the start of a sequence waits for its rest.
    bool pending() const { return !held_.empty(); }
    // Nothing more came: a lone ESC is the Escape key; a cut-off sequence is dropped.
    void expire(std::vector<Key>& keys);

private:
    void take(char c, std::vector<Key>& keys);
    std::string held_;
    bool overlong_ = false;
};

enum class KeyAction {
    None,
    NextSong,
    PreviousSong,
    NextFile,
    PreviousFile,
    Pause,
    SeekBack,
    SeekForward,
    SeekBackLong,
    SeekForwardLong,
    VolumeDown,
    VolumeUp,
    Help,
    Quit
};

inline constexpr int kSeekSeconds = 5;
inline constexpr int kLongSeekSeconds = 30;
inline constexpr int kVolumeStep = 10; // percent

KeyAction actionFor(const Key& key);

// One line per action: the keys, then what they do. For '?' and play --help.
std::string keyHelp();

} // namespace ruxplay
