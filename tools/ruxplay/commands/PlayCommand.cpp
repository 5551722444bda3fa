#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <optional>
#include <set>

#include "commands/CommandSupport.h"
#include "commands/Commands.h"
#include "commands/PlayCommand.h"
#include "play/Playback.h"
#include "queue/SilentSlots.h"

namespace ruxplay {

namespace {

// Walks the queue on the sound device: every song of every entry in turn, or where the keys
// send it. An entry is opened when it is reached, so its songs are known only then.
class QueuePlayer {
public:
    QueuePlayer(const PluginHost& host, const PlayCommandOptions& options, Queue queue)
        : host_(host), view_(host.moduleInfo()), options_(options), queue_(std::move(queue)) {
        if (options.shuffle) {
            order_ = shuffledOrder(queue_.entries.size(), options.seed);
        } else {
            for (size_t i = 0; i < queue_.entries.size(); ++i)
                order_.push_back(i);
        }
    }

    int run() {
        bool failed = !queue_.problems.empty();
        for (const std::string& p : queue_.problems)
            std::cerr << "ruxplay: " << p << "\n";
        bool played = false;
        QueueWalk walk(order_.size(), options_.repeat);
        while (const std::optional<size_t> e = walk.entry()) {
            if (interrupted())
                throw Interrupted{"stopped"};
            if (current_.index != *e && !enter(*e))
                failed = true;
            const std::optional<size_t> s =
                walk.arrive(current_.index == *e ? current_.songs.size() : 0);
            if (!s)
                continue;
            current_.nextProbe = std::max(current_.nextProbe, *s + 1);
            bool stalled = false;
            const std::optional<PlaybackEnd> end = attempt(current_.songs[*s], &failed, &stalled);
            if (stalled) {
                walk.skipFile();
                continue;
            }
            if (!end) { // left out or failed
                walk.skipped();
                continue;
            }
            played = true;
            if (*end == PlaybackEnd::Quit) {
                leave();
                return failed ? kExitError : kExitOk;
            }
            walk.played(moveFor(*end));
        }
        leave();
        return failed || !played ? kExitError : kExitOk;
    }

private:
    // Plays the song; nullopt when it was left out or failed, which is said (*failed set then).
    // *stalled when the decoder stalled: the file's other songs would stall as long each.
    std::optional<PlaybackEnd> attempt(uint32_t song, bool* failed, bool* stalled) {
        try {
            return playOne(song);
        } catch (const DecoderStalled& e) {
            std::cerr << "ruxplay: " << e.what() << "\n";
            current_.file.reset();
            *failed = true;
            *stalled = true;
        } catch (const DecoderDied& died) {
            std::cerr << "ruxplay: " << died.what() << "\n";
            current_.file.reset();
            *failed = true;
        } catch (const Error& error) {
            std::cerr << "ruxplay: " << error.what() << "\n";
            *failed = true;
        }
        return std::nullopt;
    }

    static QueueWalk::Move moveFor(PlaybackEnd end) {
        switch (end) {
        case PlaybackEnd::PreviousSong:
            return QueueWalk::Move::PreviousSong;
        case PlaybackEnd::NextFile:
            return QueueWalk::Move::NextFile;
        case PlaybackEnd::PreviousFile:
            return QueueWalk::Move::PreviousFile;
        case PlaybackEnd::Ended:
        case PlaybackEnd::NextSong:
        case PlaybackEnd::Quit: // ends the walk before it is asked
            break;
        }
        return QueueWalk::Move::NextSong;
    }

    struct Current {
        size_t index = static_cast<size_t>(-1);
        std::optional<OpenedFile> file;
        std::vector<uint32_t> songs; // in the order they play
        bool skipSilent = false;
        std::set<uint32_t> sounding;         // songs found not to be silent slots
        std::map<uint32_t, SlotSound> slots; // songs found silent or unused ahead of the walk
        std::optional<SlotJudge> judge;
        LeftOut silent;
        std::string why; // why the file may be silent
        // Telling the songs ahead apart while one plays, in a decoder of its own.
        std::optional<OpenedFile> prober;
        size_t nextProbe = 0; // in songs
    };

    const QueueEntry& entry() const { return queue_.entries[order_[current_.index]]; }

    bool enter(size_t e) {
        leave();
        current_ = Current();
        current_.index = e;
        const QueueEntry& en = entry();
        try {
            std::string note;
            current_.file.emplace(openChecked(host_, view_, en.path, options_.rate, true, &note,
                                              options_.play.endless));
            if (!note.empty())
                std::cerr << "ruxplay: note: " << en.path << ": " << note << "\n";
        } catch (const Error& error) {
            std::cerr << "ruxplay: " << (en.origin.empty() ? "" : en.origin + ": ") << error.what()
                      << "\n";
            current_.index = static_cast<size_t>(-1);
            return false;
        }
        const uint32_t count = current_.file->songs;
        std::vector<uint32_t> past;
        current_.songs = entrySongs(
            en, options_.choice.songGiven ? &options_.choice.songs : nullptr, count, true, &past);
        if (!past.empty())
            std::cerr << "ruxplay: " << pastSongsLine(en.path, past, count) << "\n";
        if (options_.shuffle) {
            const auto order =
                shuffledOrder(current_.songs.size(), options_.seed + order_[e] * 7919 + 1);
            std::vector<uint32_t> shuffled;
            for (size_t i : order)
                shuffled.push_back(current_.songs[i]);
            current_.songs = shuffled;
        }
        current_.skipSilent = !options_.keepSilent && !en.song && !options_.choice.oneSong();
        current_.judge.emplace(host_, view_, options_.rate);
        current_.why = current_.skipSilent ? silenceCause(en.path) : "";
        return true;
    }

    void leave() {
        if (!current_.silent.empty())
            std::cerr << "ruxplay: " << leftOutLine(entry().path, current_.silent, current_.why)
                      << "\n";
        current_.silent = LeftOut();
    }

    void noteSilent(uint32_t song, SlotSound sound) {
        const LeftOut& left = current_.silent;
        if (std::find(left.silent.begin(), left.silent.end(), song) == left.silent.end() &&
            std::find(left.clicks.begin(), left.clicks.end(), song) == left.clicks.end())
            current_.silent.add(song, sound);
    }

    bool mayLeaveOut(uint32_t song) const {
        // A song the playlist beside the file lists is named, never a slot to leave out.
        return current_.skipSilent && !sidecarLine(entry(), song) && !current_.sounding.count(song);
    }

    // Called between the chunks of a song: tells which of the entry's songs after it are
    // silent slots, a few milliseconds at a time, so that the walk passes over them at once
    // and the song after them follows this one without a gap. True while some are left.
    bool probeAhead() {
        const auto start = std::chrono::steady_clock::now();
        while (current_.nextProbe < current_.songs.size()) {
            const uint32_t song = current_.songs[current_.nextProbe];
            if (!mayLeaveOut(song) || current_.slots.count(song)) {
                ++current_.nextProbe;
                continue;
            }
            if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(5))
                return true;
            try {
                if (!current_.prober)
                    current_.prober.emplace(openFile(host_, view_, entry().path, options_.rate));
                const SongInfo info = current_.prober->select(song);
                bool played = false;
                const SlotSound sound = current_.judge->judge(*current_.prober, info, &played);
                if (sound != SlotSound::Music)
                    current_.slots[song] = sound;
                else
                    current_.sounding.insert(song);
            } catch (const Error&) {
                // The walk meets the song itself and reports what is wrong with it.
                current_.prober.reset();
                current_.nextProbe = current_.songs.size();
                return false;
            }
            ++current_.nextProbe;
        }
        current_.prober.reset();
        return false;
    }

    // Plays song of the current entry; nullopt when it is a silent slot left out.
    std::optional<PlaybackEnd> playOne(uint32_t song) {
        if (const auto slot = current_.slots.find(song); slot != current_.slots.end()) {
            noteSilent(song, slot->second);
            return std::nullopt;
        }
        OpenedFile& file = opened();
        SongInfo info = file.select(song);
        if (mayLeaveOut(song)) {
            bool played = false;
            const SlotSound sound = current_.judge->judge(file, info, &played);
            if (sound != SlotSound::Music) {
                noteSilent(song, sound);
                return std::nullopt;
            }
            current_.sounding.insert(song);
            if (played)
                info = file.select(song);
        }
        PlayOptions play = options_.play;
        applyEntry(entry(), info, play);
        checkPlayable(file, info, play);
        QueuePlace place;
        if (order_.size() > 1)
            place = {current_.index + 1, order_.size()};
        return player_.play(file, info, play, place, [this] { return probeAhead(); });
    }

    // After a decoder died the file is opened again.
    OpenedFile& opened() {
        if (!current_.file)
            current_.file.emplace(
                openFile(host_, view_, entry().path, options_.rate, options_.play.endless));
        return *current_.file;
    }

    const PluginHost& host_;
    const ModuleView view_;
    const PlayCommandOptions& options_;
    Queue queue_;
    std::vector<size_t> order_; // the entries in the order they play
    Current current_;
    Player player_; // one device, terminal and volume for the whole queue
};

} // namespace

int runPlay(PluginHost& host, const PlayCommandOptions& options) {
    installStopHandlers();
    try {
        Queue queue = buildQueue(options.inputs, host.moduleInfo().extensions, !options.noPlaylist);
        if (const std::string off = switchedOffLine(queue, host); !off.empty())
            std::cerr << "ruxplay: " << off << "\n";
        if (queue.entries.empty() && queue.problems.empty())
            throw Error("nothing to play: " + emptyQueueReason(queue));
        QueuePlayer player(host, options, std::move(queue));
        return player.run();
    } catch (const NoAudioDevice& none) {
        std::cerr << "ruxplay: no sound device to play on (" << none.why
                  << "); use 'ruxplay render' to write a WAV file instead\n";
        return kExitError;
    } catch (const Interrupted& stop) {
        return reportInterrupted(stop);
    }
}

} // namespace ruxplay
