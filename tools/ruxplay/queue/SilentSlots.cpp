#include "queue/SilentSlots.h"

#include <algorithm>
#include <cstdlib>

#include "content/Sniff.h"
#include "isolation/DecoderProcess.h"
#include "queue/Queue.h"
#include "text/Text.h"

namespace ruxplay {

// A loop or a duration is the file speaking for the song, even a quiet one.
bool mayBeSilentSlot(const SongTimes& times) {
    return times.duration <= 0 && times.loop <= 0;
}

SilenceWatch::SilenceWatch(const SongTimes& times, uint32_t rate)
    : possible_(mayBeSilentSlot(times)), window_(ticksToFrames(kWithin, rate)),
      clickWindow_(ticksToFrames(kClickWithin, rate)) {}

void SilenceWatch::feed(const int16_t* samples, size_t frames) {
    for (size_t i = 0; i < frames * 2 && !music(); ++i) {
        const int s = samples[i];
        const bool early = frames_ + i / 2 < clickWindow_;
        if (early)
            hash_ = (hash_ ^ static_cast<uint16_t>(s)) * 1099511628211u;
        zero_ = zero_ && s == 0;
        if (std::abs(s) > kPeak)
            (early ? loudEarly_ : loudLate_) = true;
    }
    frames_ += frames;
}

SlotSound SilenceWatch::verdict() const {
    if (music() || !ended_ || frames_ > window_)
        return SlotSound::Music;
    if (zero_ || (possible_ && !loudEarly_))
        return SlotSound::Silent;
    return SlotSound::Click;
}

SilenceWatch probeSong(DecoderProcess& decoder, const SongTimes& times, uint32_t rate) {
    SilenceWatch watch(times, rate);
    // Small blocks: a real song is told by its first sound, mostly within the first.
    constexpr uint32_t kBlock = 8192;
    while (watch.open()) {
        decoder.requestRender(kBlock);
        uint32_t got = 0;
        const int16_t* pcm = decoder.receiveRender(&got);
        if (got == 0)
            watch.ended();
        else
            watch.feed(pcm, got);
    }
    return watch;
}

const SlotJudge::Probe& SlotJudge::probe(OpenedFile& file, uint32_t song, const SongTimes& times,
                                         uint32_t rate) {
    const auto known = probes_.find(song);
    if (known != probes_.end())
        return known->second;
    const SilenceWatch watch = probeSong(*file.decoder, times, rate);
    return probes_[song] = Probe{watch.verdict(), watch.frames(), watch.signature(), rate};
}

int SlotJudge::sharing(const Probe& click) const {
    int same = 0;
    for (const auto& [song, p] : probes_)
        same += p.sound == SlotSound::Click && p.signature == click.signature;
    return same;
}

SlotSound SlotJudge::judge(OpenedFile& file, const SongInfo& info, bool* played) {
    *played = false;
    // A song with times of its own can only be silent by being all 0, which is looked for
    // where it happens: an SPC whose driver never starts ends after 2 s of 0 whatever its tag
    // says. Elsewhere the second start is not worth its cost (about 25 ms for a large VGM,
    // whose silence its chips foretell).
    if (!mayBeSilentSlot(info.times) && file.kind.extension != ".spc")
        return SlotSound::Music;
    *played = true;
    const Probe here = probe(file, info.number, info.times, info.rate);
    if (here.sound != SlotSound::Click)
        return here.sound;
    const uint32_t song = info.number;
    // Look further on (then from the start) for the same click, a bounded number of songs:
    // the unused slots of a set lie together, and play probes between the blocks of a song.
    int tried = 0;
    for (uint32_t step = 1; step < file.songs && sharing(here) < kSameClicks && tried < kLookAhead;
         ++step) {
        const uint32_t other = (song - 1 + step) % file.songs + 1;
        if (probes_.count(other) != 0)
            continue;
        ++tried;
        try {
            const SongInfo info = file.select(other);
            if (!mayBeSilentSlot(info.times)) {
                probes_[other] = Probe{};
                continue;
            }
            probe(file, other, info.times, info.rate);
        } catch (const DecoderDied&) {
            probes_[other] = Probe{};
            file.decoder = openFile(*host_, *view_, file.path, rate_).decoder;
        } catch (const Error&) {
            probes_[other] = Probe{};
        }
    }
    return sharing(here) >= kSameClicks ? SlotSound::Click : SlotSound::Music;
}

Ticks SlotJudge::playedFor(uint32_t song) const {
    const auto it = probes_.find(song);
    if (it == probes_.end() || it->second.rate == 0)
        return 0;
    return framesToTicks(it->second.frames, it->second.rate);
}

void LeftOut::add(uint32_t song, SlotSound sound) {
    if (sound == SlotSound::Click)
        clicks.push_back(song);
    else if (sound == SlotSound::Silent)
        silent.push_back(song);
}

namespace {

// KSS device flags (header byte 0x0F): bit 0 the FM unit (on an MSX the FMPAC / MSX-MUSIC,
// with the SN76489 bit the Master System's FM sound unit), bit 1 the SN76489, bit 3 the
// MSX-AUDIO. libgme emulates neither FM unit.
constexpr size_t kKssFlags = 0x0F;

std::vector<std::string> kssUnits(const std::vector<uint8_t>& head) {
    if (head.size() <= kKssFlags)
        return {};
    const uint8_t flags = head[kKssFlags];
    const bool sms = (flags & 0x02) != 0;
    std::vector<std::string> units;
    if ((flags & 0x01) != 0)
        units.push_back(sms ? "the FM sound unit (YM2413)" : "the FM unit (FMPAC / MSX-MUSIC)");
    if ((flags & 0x08) != 0 && !sms)
        units.push_back("the MSX-AUDIO unit (Y8950)");
    return units;
}

std::string songsWord(size_t n) {
    return n == 1 ? "song" : "songs";
}

} // namespace

std::string unemulatedUnits(const std::string& path) {
    const std::vector<uint8_t> head = contentHead(path);
    if (head.size() < 4 || (std::string(head.begin(), head.begin() + 4) != "KSCC" &&
                            std::string(head.begin(), head.begin() + 4) != "KSSX"))
        return "";
    const std::vector<std::string> units = kssUnits(head);
    if (units.empty())
        return "";
    std::string names = units[0];
    for (size_t i = 1; i < units.size(); ++i)
        names += (i + 1 == units.size() ? " and " : ", ") + units[i];
    return "flags " + names + ", which libgme does not emulate";
}

std::string silenceCause(const std::string& path) {
    if (const std::string units = unemulatedUnits(path); !units.empty())
        return "the file " + units;
    const std::vector<uint8_t> head = contentHead(path);
    constexpr char kSpc[] = "SNES-SPC700";
    if (head.size() >= sizeof kSpc - 1 && std::equal(kSpc, kSpc + sizeof kSpc - 1, head.begin()))
        return "the SPC's driver never starts a sound (a snapshot taken before the game asked "
               "for a song)";
    return "";
}

std::string leftOutLine(const std::string& path, const LeftOut& out, const std::string& why) {
    std::vector<uint32_t> all = out.silent;
    all.insert(all.end(), out.clicks.begin(), out.clicks.end());
    std::string detail = formatSongList(all);
    if (!out.clicks.empty())
        detail += (out.silent.empty() ? "; " + std::string(out.clicks.size() == 1 ? "it" : "all")
                                      : "; " + std::to_string(out.clicks.size()) + " of them") +
                  " the same start-up click, unused slots";
    if (!why.empty())
        detail += "; " + why;
    return path + ": " + std::to_string(out.size()) + " silent " + songsWord(out.size()) +
           " left out (" + detail + "); --keep-silent keeps them";
}

std::string allSilentLine(const std::string& path, const LeftOut& out, const std::string& why) {
    const std::string songs = out.size() == 1
                                  ? "the one song asked for is"
                                  : "all " + std::to_string(out.size()) + " songs asked for are";
    return path + ": " + songs + " silent" +
           (why.empty() ? std::string(" (unused slots, or a driver that never starts a sound)")
                        : ": " + why) +
           "; --keep-silent renders " + (out.size() == 1 ? "it" : "them");
}

std::string silentSongLine(const std::string& path, uint32_t song, Ticks playedFor,
                           const std::string& why) {
    return path + ": song " + std::to_string(song) + " is silent (libgme ended it after " +
           formatTime(playedFor) + " without a sound)" + (why.empty() ? "" : ": " + why);
}

} // namespace ruxplay
