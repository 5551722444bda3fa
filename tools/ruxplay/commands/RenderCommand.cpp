#include <csignal>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>

#include "audio/Loudness.h"
#include "commands/CommandSupport.h"
#include "commands/Render.h"
#include "queue/OutputNames.h"
#include "queue/SilentSlots.h"
#include "text/Text.h"

namespace ruxplay {

namespace fs = std::filesystem;

namespace {

// "  loudness -14.2 LUFS, true peak -0.3 dBTP; 12 samples clipped by libgme", under a song's
// rendered line.
std::string loudnessLine(const LoudnessMeter& meter) {
    std::string line = "  loudness " + formatLufs(meter.integrated()) + ", true peak " +
                       formatDbtp(meter.truePeak());
    if (meter.clipped() > 0)
        line += "; " + std::to_string(meter.clipped()) + " samples clipped by libgme";
    return line + "\n";
}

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

} // namespace

FileResult renderFile(const PluginHost& host, const ModuleView& view, const QueueEntry& entry,
                      const RenderOptions& options, const OutputName& name,
                      const std::vector<std::string>& inputs, bool progressBar) {
    FileResult result;
    result.path = entry.path;
    std::optional<OpenedFile> file;
    std::string note;
    try {
        file.emplace(openChecked(host, view, entry.path, options.rate, true, &note));
    } catch (const Error& e) {
        result.failures.push_back(entry.origin.empty() ? e.what() : entry.origin + ": " + e.what());
        return result;
    }
    if (!note.empty())
        result.lines += "note: " + entry.path + ": " + note + "\n";
    const uint32_t count = file->songs;
    std::vector<uint32_t> past;
    const std::vector<uint32_t> songs =
        entrySongs(entry, options.choice.songGiven ? &options.choice.songs : nullptr, count,
                   options.choice.allSongs, &past);
    if (!past.empty())
        result.notes.push_back(pastSongsLine(entry.path, past, count));
    // A song -s names alone that turns out silent is refused; others silent or unused are left
    // out in one line. A playlist speaks for the songs it names (also the one beside the file).
    const bool judgeSilence = !options.keepSilent;
    const std::string why = judgeSilence ? silenceCause(entry.path) : "";
    SlotJudge judge(host, view, options.rate);
    LeftOut left;
    // With --replaygain each song written keeps its meter, for the album's gain at the end.
    std::vector<std::unique_ptr<LoudnessMeter>> meters;
    std::vector<std::pair<std::string, AudioFormat>> measured; // what those meters measured
    for (const uint32_t n : songs) {
        try {
            if (!file)
                file.emplace(openFile(host, view, entry.path, options.rate));
            SongInfo info = file->select(n);
            if (judgeSilence && !entry.song && sidecarLine(entry, n) == nullptr) {
                const bool named = options.choice.oneSong();
                bool played = false;
                const SlotSound sound = judge.judge(*file, info, &played);
                if (sound == SlotSound::Silent && named) {
                    result.failures.push_back(
                        silentSongLine(entry.path, n, judge.playedFor(n), why) +
                        "; not written (--keep-silent writes it)");
                    continue;
                }
                if (sound != SlotSound::Music && !named) {
                    left.add(n, sound);
                    continue;
                }
                if (played)
                    info = file->select(n);
            }
            PlayOptions play = options.play;
            applyEntry(entry, info, play);
            // Songs -s picks by number keep their numbers, so that a range that the playlist
            // beside the file lists only in part cannot give two songs one name.
            const TrackPlace place = options.choice.songGiven && !entry.song
                                         ? TrackPlace{n, count}
                                         : trackPlace(entry, n, count);
            info.track = place.number;
            info.trackTotal = place.total;
            const std::string output = name(*file, info);
            checkOutput(output, inputs, options.overwrite);
            auto format = formatOfPath(output);
            if (!format)
                format = options.format;
            if (!format)
                throw Error(output + ": the output must end in .wav or .flac (or give --format)");
            std::unique_ptr<LoudnessMeter> meter;
            if (options.replayGain)
                meter = std::make_unique<LoudnessMeter>(info.rate);
            const uint64_t frames = renderSong(*file, info, play, output, *format, progressBar,
                                               meter.get(), options.overwrite);
            result.songs += 1;
            result.audio += framesToTicks(frames, info.rate);
            result.lines += renderedLine(output, frames, info.rate, info);
            if (meter) {
                result.lines += loudnessLine(*meter);
                meters.push_back(std::move(meter));
                measured.push_back({output, *format});
            }
        } catch (const DecoderStalled& e) {
            // Its other songs would stall as long each.
            result.failures.push_back(e.what() + std::string(n != songs.back()
                                                                 ? "; the file's "
                                                                   "other songs left out"
                                                                 : ""));
            break;
        } catch (const DecoderDied& e) {
            result.failures.push_back(e.what());
            file.reset();
        } catch (const Error& e) {
            result.failures.push_back(e.what());
        }
    }
    // Every song named lies past the end: nothing was asked that the file has.
    if (songs.empty() && !past.empty()) {
        result.failures.push_back(result.notes.front());
        result.notes.clear();
    } else if (!past.empty()) {
        result.leftOut["past the end of the file"] += static_cast<uint32_t>(past.size());
    }
    // The summary counts the songs left out by why; a file that gave nothing but silence
    // writes nothing, and its line says why.
    if (!left.silent.empty())
        result.leftOut["silent"] += static_cast<uint32_t>(left.silent.size());
    if (!left.clicks.empty())
        result.leftOut["unused, the same start-up click"] +=
            static_cast<uint32_t>(left.clicks.size());
    if (!left.empty() && result.songs == 0 && result.failures.empty())
        result.notes.push_back(allSilentLine(entry.path, left, why));
    else if (!left.empty())
        result.notes.push_back(leftOutLine(entry.path, left, why));
    if (meters.size() > 1)
        addAlbumGain(meters, measured, result);
    return result;
}

int runRender(PluginHost& host, const RenderOptions& options) {
    installStopHandlers();
    try {
        if (isBatch(options))
            return runBatch(host, options);
        const std::string& input = options.inputs[0];
        const ModuleView view = host.moduleInfo();
        const std::string stem = fitName(stemOf(input), kStemBytes);
        Queue queue = buildQueue({input}, view.extensions, !options.noPlaylist);
        for (const std::string& p : queue.problems)
            std::cerr << "ruxplay: " << p << "\n";
        QueueEntry entry = queue.entries.empty() ? QueueEntry() : queue.entries.front();
        entry.path = input;
        if (!options.choice.allSongs && (!options.choice.songGiven || options.choice.oneSong())) {
            std::string note;
            OpenedFile file = openChecked(host, view, input, options.rate, true, &note);
            // With -o - standard output carries the audio alone.
            std::ostream& messages = isStdout(options.output) ? std::cerr : std::cout;
            if (!note.empty())
                std::cerr << "ruxplay: note: " << input << ": " << note << "\n";
            uint32_t song = options.choice.song;
            if (!options.choice.songGiven) {
                const std::vector<uint32_t> first =
                    entrySongs(entry, nullptr, file.songs, false, nullptr);
                if (!first.empty())
                    song = first.front();
            }
            SongInfo info = file.select(song);
            if (!options.keepSilent && sidecarLine(entry, song) == nullptr) {
                SlotJudge judge(host, view, options.rate);
                bool played = false;
                if (judge.judge(file, info, &played) == SlotSound::Silent)
                    throw Error(silentSongLine(input, info.number, judge.playedFor(info.number),
                                               silenceCause(input)) +
                                "; nothing written (--keep-silent writes it)");
                if (played)
                    info = file.select(info.number);
            }
            PlayOptions play = options.play;
            applyEntry(entry, info, play);
            const TrackPlace place = options.choice.songGiven
                                         ? TrackPlace{info.number, file.songs}
                                         : trackPlace(entry, info.number, file.songs);
            info.track = place.number;
            info.trackTotal = place.total;
            std::string output = options.output;
            if (output.empty())
                output = (file.songs > 1 ? stem + "-" + std::to_string(info.number) : stem) +
                         formatExtension(options.format.value_or(AudioFormat::Wav));
            // A device such as /dev/null has no extension: --format names the format then.
            auto format = formatOfPath(output);
            if (!format)
                format = options.format;
            if (!format && isStdout(output))
                format = AudioFormat::Wav;
            if (!format)
                throw Error(output + ": the output must end in .wav or .flac (or give --format)");
            if (!isStdout(output))
                checkOutput(output, options.inputs, options.overwrite);
            std::unique_ptr<LoudnessMeter> meter;
            if (options.replayGain)
                meter = std::make_unique<LoudnessMeter>(info.rate);
            const uint64_t frames =
                renderSong(file, info, play, output, *format, true, meter.get(), options.overwrite);
            messages << renderedLine(isStdout(output) ? "standard output" : output, frames,
                                     info.rate, info);
            if (meter)
                messages << loudnessLine(*meter);
            return kExitOk;
        }
        OpenedFile file = openFile(host, view, input, options.rate);
        // Without -o the songs go into a folder named after the file, not among other files.
        const fs::path dir = options.output.empty() ? fs::path(stem) : fs::path(options.output);
        if (formatOfPath(options.output))
            throw Error(options.output +
                        (options.choice.allSongs ? ": with --all-songs" : ": with several songs") +
                        ", -o names a folder; choose the format with --format");
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec || !fs::is_directory(dir))
            throw Error(dir.string() + ": cannot make the folder" +
                        (ec ? ": " + ec.message() : std::string()));
        const AudioFormat format = options.format.value_or(AudioFormat::Wav);
        auto name = [&](const OpenedFile& opened, const SongInfo& info) {
            (void)opened;
            const int digits =
                std::max<int>(2, static_cast<int>(std::to_string(info.trackTotal).size()));
            return (dir / songFileName(info.track, digits, info.tag("title"), stem, format))
                .string();
        };
        const FileResult r = renderFile(host, view, entry, options, name, options.inputs, true);
        std::cout << r.lines;
        for (const std::string& note : r.notes)
            std::cerr << "ruxplay: " << note << "\n";
        for (const std::string& f : r.failures)
            std::cerr << "ruxplay: " << f << "\n";
        if (interrupted())
            return stopStatus();
        if (r.songs == 0 && r.failures.empty()) {
            std::cerr << "ruxplay: " << input << ": nothing written\n";
            return kExitError;
        }
        return r.failures.empty() ? kExitOk : kExitError;
    } catch (const Interrupted& stop) {
        return reportInterrupted(stop);
    } catch (const ReaderGone&) {
        // The reader of -o - has what it wanted (head, a player that was closed): no message.
        return 128 + SIGPIPE;
    }
}

} // namespace ruxplay
