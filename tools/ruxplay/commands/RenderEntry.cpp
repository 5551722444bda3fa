#include <filesystem>
#include <memory>
#include <optional>

#include "audio/Loudness.h"
#include "commands/CommandSupport.h"
#include "commands/Render.h"
#include "queue/OutputNames.h"
#include "queue/SilentSlots.h"
#include "text/Text.h"

namespace ruxplay {

namespace {

// The songs of one file as one album: ReplayGain's album gain and peak added to each.
void addAlbumGain(const std::vector<std::unique_ptr<LoudnessMeter>>& meters,
                  const std::vector<std::pair<std::string, AudioFormat>>& outputs,
                  FileResult& result) {
    std::vector<const LoudnessMeter*> songs;
    double peak = 0;
    for (const auto& m : meters) {
        songs.push_back(m.get());
        peak = std::max(peak, m->truePeak());
    }
    const std::optional<double> album = LoudnessMeter::album(songs);
    const auto tags = replayGainTags("ALBUM", album, peak);
    for (size_t i = 0; i < outputs.size(); ++i) {
        const auto& [output, format] = outputs[i];
        std::string error;
        bool ok = true;
        if (format == AudioFormat::Flac) {
            ok = addFlacComments(output, tags, &error);
        } else {
            // The WAV's ID3 chunk is written again whole, the song's own tags first.
            auto all = replayGainTags("TRACK", meters[i]->integrated(), meters[i]->truePeak());
            all.insert(all.end(), tags.begin(), tags.end());
            ok = setWavId3Tags(output, all, &error);
        }
        if (!ok)
            result.failures.push_back(error);
    }
    result.lines += "  album loudness " + formatLufs(album) + ", true peak " + formatDbtp(peak) +
                    " (" + std::to_string(outputs.size()) + " songs)\n";
}

// One entry of the queue being rendered, song by song, into its result.
class EntryRender {
public:
    EntryRender(const PluginHost& host, const ModuleView& view, const QueueEntry& entry,
                const RenderOptions& options, const OutputName& name,
                const std::vector<std::string>& inputs, bool progressBar)
        : host_(host), view_(view), entry_(entry), options_(options), name_(name), inputs_(inputs),
          progressBar_(progressBar), judge_(host, view, options.rate) {
        result_.path = entry.path;
    }

    FileResult run() {
        std::string note;
        try {
            file_.emplace(openChecked(host_, view_, entry_.path, options_.rate, true, &note));
        } catch (const Error& e) {
            result_.failures.push_back(entry_.origin.empty() ? e.what()
                                                             : entry_.origin + ": " + e.what());
            return std::move(result_);
        }
        if (!note.empty())
            result_.lines += "note: " + entry_.path + ": " + note + "\n";
        count_ = file_->songs;
        const std::vector<uint32_t> songs =
            entrySongs(entry_, options_.choice.songGiven ? &options_.choice.songs : nullptr, count_,
                       options_.choice.allSongs, &past_);
        if (!past_.empty())
            result_.notes.push_back(pastSongsLine(entry_.path, past_, count_));
        // A song -s names alone that turns out silent is refused; others silent or unused are
        // left out in one line. A playlist speaks for the songs it names (also the one beside
        // the file).
        judgeSilence_ = !options_.keepSilent;
        why_ = judgeSilence_ ? silenceCause(entry_.path) : "";
        for (const uint32_t n : songs)
            if (!song(n, n != songs.back()))
                break;
        finish(songs.empty());
        return std::move(result_);
    }

private:
    // false when the file's other songs are not worth trying.
    bool song(uint32_t n, bool othersLeft) {
        try {
            if (!file_)
                file_.emplace(openFile(host_, view_, entry_.path, options_.rate));
            SongInfo info = file_->select(n);
            if (keep(n, info))
                write(n, info);
        } catch (const DecoderStalled& e) {
            // Its other songs would stall as long each.
            result_.failures.push_back(
                e.what() + std::string(othersLeft ? "; the file's other songs left out" : ""));
            return false;
        } catch (const DecoderDied& e) {
            result_.failures.push_back(e.what());
            file_.reset();
        } catch (const Error& e) {
            result_.failures.push_back(e.what());
        }
        return true;
    }

    // Whether song n is written: silent songs and unused slots are left out (or refused, when
    // named alone). info is the song started afresh when judging it played it.
    bool keep(uint32_t n, SongInfo& info) {
        if (!judgeSilence_ || entry_.song || sidecarLine(entry_, n) != nullptr)
            return true;
        const bool named = options_.choice.oneSong();
        bool played = false;
        const SlotSound sound = judge_.judge(*file_, info, &played);
        if (sound == SlotSound::Silent && named) {
            result_.failures.push_back(silentSongLine(entry_.path, n, judge_.playedFor(n), why_) +
                                       "; not written (--keep-silent writes it)");
            return false;
        }
        if (sound != SlotSound::Music && !named) {
            left_.add(n, sound);
            return false;
        }
        if (played)
            info = file_->select(n);
        return true;
    }

    void write(uint32_t n, SongInfo& info) {
        PlayOptions play = options_.play;
        applyEntry(entry_, info, play);
        // Songs -s picks by number keep their numbers, so that a range that the playlist
        // beside the file lists only in part cannot give two songs one name.
        const TrackPlace place = options_.choice.songGiven && !entry_.song
                                     ? TrackPlace{n, count_}
                                     : trackPlace(entry_, n, count_);
        info.track = place.number;
        info.trackTotal = place.total;
        const std::string output = name_(*file_, info);
        checkOutput(output, inputs_, options_.overwrite);
        auto format = formatOfPath(output);
        if (!format)
            format = options_.format;
        if (!format)
            throw Error(output + ": the output must end in .wav or .flac (or give --format)");
        std::unique_ptr<LoudnessMeter> meter;
        if (options_.replayGain)
            meter = std::make_unique<LoudnessMeter>(info.rate);
        const uint64_t frames = renderSong(*file_, info, play, output, *format, progressBar_,
                                           meter.get(), options_.overwrite);
        result_.songs += 1;
        result_.audio += framesToTicks(frames, info.rate);
        result_.lines += renderedLine(output, frames, info.rate, info);
        if (meter) {
            result_.lines += loudnessLine(*meter);
            meters_.push_back(std::move(meter));
            measured_.push_back({output, *format});
        }
    }

    void finish(bool noSongs) {
        // Every song named lies past the end: nothing was asked that the file has.
        if (noSongs && !past_.empty()) {
            result_.failures.push_back(result_.notes.front());
            result_.notes.clear();
        } else if (!past_.empty()) {
            result_.leftOut["past the end of the file"] += static_cast<uint32_t>(past_.size());
        }
        // The summary counts the songs left out by why; a file that gave nothing but silence
        // writes nothing, and its line says why.
        if (!left_.silent.empty())
            result_.leftOut["silent"] += static_cast<uint32_t>(left_.silent.size());
        if (!left_.clicks.empty())
            result_.leftOut["unused, the same start-up click"] +=
                static_cast<uint32_t>(left_.clicks.size());
        if (!left_.empty() && result_.songs == 0 && result_.failures.empty())
            result_.notes.push_back(allSilentLine(entry_.path, left_, why_));
        else if (!left_.empty())
            result_.notes.push_back(leftOutLine(entry_.path, left_, why_));
        if (meters_.size() > 1)
            addAlbumGain(meters_, measured_, result_);
    }

    const PluginHost& host_;
    const ModuleView& view_;
    const QueueEntry& entry_;
    const RenderOptions& options_;
    const OutputName& name_;
    const std::vector<std::string>& inputs_;
    const bool progressBar_;
    FileResult result_;
    std::optional<OpenedFile> file_;
    uint32_t count_ = 0;
    std::vector<uint32_t> past_;
    bool judgeSilence_ = false;
    std::string why_;
    SlotJudge judge_;
    LeftOut left_;
    // With --replaygain each song written keeps its meter, for the album's gain at the end.
    std::vector<std::unique_ptr<LoudnessMeter>> meters_;
    std::vector<std::pair<std::string, AudioFormat>> measured_; // what those meters measured
};

} // namespace

std::string loudnessLine(const LoudnessMeter& meter) {
    std::string line = "  loudness " + formatLufs(meter.integrated()) + ", true peak " +
                       formatDbtp(meter.truePeak());
    if (meter.clipped() > 0)
        line += "; " + std::to_string(meter.clipped()) + " samples clipped by libgme";
    return line + "\n";
}

FileResult renderFile(const PluginHost& host, const ModuleView& view, const QueueEntry& entry,
                      const RenderOptions& options, const OutputName& name,
                      const std::vector<std::string>& inputs, bool progressBar) {
    return EntryRender(host, view, entry, options, name, inputs, progressBar).run();
}

} // namespace ruxplay
