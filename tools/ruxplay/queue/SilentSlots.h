// Silent and unused songs: songs that libgme ends within a few seconds without music. libgme
// reports 256 songs for every HES and KSS file, and a set's unused numbers play nothing or
// only the driver's start-up; an idle driver image, or music for a chip libgme does not
// emulate, does the same. libgme's silence detection ends such a song after about 1 s of
// output (2 s for SPC), so they are told apart by playing them that far.
//
// The rules, from measurements of the real files at hand and of real HES and KSS sets:
// - Silent: the decoder ends the song within kWithin of output, and no sample goes beyond
//   kPeak; or, whatever times the file gives, every sample is 0. Unused slots of some sets end
//   at 1.02 s all 0, an idle SPC driver at 2.04 s all 0.
// - Unused slot with a start-up click: the file gives no length or loop, the decoder ends the
//   song within kWithin, it goes beyond kPeak only within its first kClickWithin, and at
//   least kSameClicks songs of the file play exactly that click. Real HES sets of 256 songs hold
//   about 212 such byte-identical clips of 1.0 to 1.1 s (peak about 5600, 400 to 1000 frames
//   beyond kPeak).
// Real sound effects end as early (0.27 s to 1.9 s) but peak at 4951 or more, 25 dB above
// kPeak, sound past their first 100 ms, and differ from one another; a short one that is only
// a click is kept unless the same click fills kSameClicks songs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "timing/PlayTime.h"

namespace ruxplay {

class DecoderProcess;
struct OpenedFile;
class PluginHost;
struct ModuleView;
struct SongInfo;

enum class SlotSound {
    Music,  // anything that is not one of the others
    Silent, // nothing beyond kPeak, or nothing but 0
    Click,  // a start-up click, then nothing; an unused slot only when enough songs share it
};

// Whether the times leave room for a silent slot or a click: the file gives no length or loop.
bool mayBeSilentSlot(const SongTimes& times);

class SilenceWatch {
public:
    static constexpr Ticks kWithin = 3 * kTicksPerSecond;
    static constexpr Ticks kClickWithin = 100 * kTicksPerMs;
    static constexpr int kPeak = 256; // -42 dBFS

    SilenceWatch(const SongTimes& times, uint32_t rate);

    // The PCM of the song from its start, in order.
    void feed(const int16_t* samples, size_t frames);
    // The decoder has ended the song.
    void ended() { ended_ = true; }

    // Whether the song can still turn out to be silent or a click.
    bool open() const { return !music() && !ended_ && frames_ <= window_; }
    // What it was, once open() is false.
    SlotSound verdict() const;
    uint64_t frames() const { return frames_; }
    // Of the PCM fed within the click window: songs with the same signature start the same
    // (what follows a click is within kPeak and may end a block sooner or later).
    uint64_t signature() const { return hash_; }

private:
    bool music() const { return loudLate_ || (!possible_ && !zero_); }

    bool possible_;
    uint64_t window_;
    uint64_t clickWindow_;
    uint64_t frames_ = 0;
    uint64_t hash_ = 14695981039346656037u; // FNV-1a
    bool zero_ = true;                      // every sample 0
    bool loudEarly_ = false;                // beyond kPeak within the click window
    bool loudLate_ = false;                 // beyond kPeak after it
    bool ended_ = false;
};

// Plays the song just selected on decoder until the rule decides. The song has been played
// from then on, so select it again to play it.
SilenceWatch probeSong(DecoderProcess& decoder, const SongTimes& times, uint32_t rate);

// The songs of one opened file judged as they come, each probed once: a click counts as an
// unused slot only when kSameClicks songs of the file play it, which may take probing songs
// further on (each selected on the file's decoder; one that kills it costs a new decoder).
class SlotJudge {
public:
    static constexpr int kSameClicks = 4;
    // Songs not yet probed that one judgement of a click may probe.
    static constexpr int kLookAhead = 16;

    // rate: the one the file was opened at, to open it again.
    SlotJudge(const PluginHost& host, const ModuleView& view, uint32_t rate)
        : host_(&host), view_(&view), rate_(rate) {}

    // The song of file just selected with info: Music, Silent or Click (an unused slot). When
    // *played, the decoder has played since, so select the song again to play it.
    SlotSound judge(OpenedFile& file, const SongInfo& info, bool* played);
    // How long libgme played the song before it ended it, for a song judged not Music.
    Ticks playedFor(uint32_t song) const;

private:
    struct Probe {
        SlotSound sound = SlotSound::Music;
        uint64_t frames = 0;
        uint64_t signature = 0;
        uint32_t rate = 0;
    };
    const Probe& probe(OpenedFile& file, uint32_t song, const SongTimes& times, uint32_t rate);
    int sharing(const Probe& click) const;

    const PluginHost* host_;
    const ModuleView* view_;
    uint32_t rate_;
    std::map<uint32_t, Probe> probes_;
};

// The songs of a file left out, and why, for the one line that says so.
struct LeftOut {
    std::vector<uint32_t> silent; // nothing audible
    std::vector<uint32_t> clicks; // the same start-up click as other songs
    bool empty() const { return silent.empty() && clicks.empty(); }
    size_t size() const { return silent.size() + clicks.size(); }
    void add(uint32_t song, SlotSound sound);
};

// Why a file's songs may play as silence, "" when nothing in the file says so: a KSS whose
// header flags a sound unit libgme does not emulate, e.g. "flags the FM unit (FMPAC /
// MSX-MUSIC), which libgme does not emulate".
std::string unemulatedUnits(const std::string& path);

// Why a file's songs that turned out silent are silent, "" when nothing says: the units of
// unemulatedUnits ("the file flags ..."), or for an SPC its driver.
std::string silenceCause(const std::string& path);

// "x.hes: 253 silent songs left out (4-256; 250 of them the same start-up click, unused
// slots); --keep-silent keeps them", with why (from silenceCause) when there is a reason.
std::string leftOutLine(const std::string& path, const LeftOut& out, const std::string& why);
// Every song asked for of path was left out, so nothing is written: why.
std::string allSilentLine(const std::string& path, const LeftOut& out, const std::string& why);
// One song named that is silent: "x.spc: song 1 is silent (libgme ended it after 0:02.043
// without a sound)", with why when there is a reason. A named song that is a click is played:
// it was asked for.
std::string silentSongLine(const std::string& path, uint32_t song, Ticks playedFor,
                           const std::string& why);

} // namespace ruxplay
