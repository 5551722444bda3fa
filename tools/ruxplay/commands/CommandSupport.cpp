/*
 * Checks songs and outputs before any decoding, then runs the decode loop for rendering and
 * measuring. renderSong and measureSong both go through checkPlayable and then decodePlanned,
 * which takes blocks from the decoder process, fades and meters them, and hands each to a
 * callback: the first writes it to a file, the second drops it. Both need the song already started
 * by select on the same OpenedFile. Failures leave as exceptions, Error for what the user must see
 * and Interrupted for a stop, and an audio file is committed only after the whole loop has
 * succeeded.
 */
#include "commands/CommandSupport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>

#include "content/VgmChips.h"
#include "queue/SilentSlots.h"
#include "text/Progress.h"
#include "text/Text.h"

namespace ruxplay {

namespace fs = std::filesystem;

AudioTags tagsFor(const SongInfo& info) {
    AudioTags tags;
    tags.title = info.tag("title");
    tags.artist = info.tag("author");
    tags.album = info.tag("game");
    tags.copyright = info.tag("copyright");
    tags.comment = info.tag("comment");
    // A track of 0 means none was set, so the song's number stands in: song 5 with track 0 is
    // tagged 5.
    tags.track = std::to_string(info.track > 0 ? info.track : info.number);
    if (info.trackTotal > 0)
        tags.trackTotal = std::to_string(info.trackTotal);
    tags.system = info.tag("system");
    tags.dumper = info.tag("dumper");
    return tags;
}

OpenedFile openChecked(const PluginHost& host, const ModuleView& view, const std::string& path,
                       uint32_t rate, bool refuseSilent, std::string* note, bool endless) {
    requireRegularFile(path);
    // Read before the file is opened, so that the note is ready to explain a refusal by openFile
    // below. note must not be null; it is cleared first, so nothing from an earlier file stays in
    // it.
    const auto chips = vgmChipsOfFile(path);
    note->clear();
    if (chips) {
        *note = chipNote(*chips);
        if (refuseSilent && silentForLibgme(*chips))
            throw Error(path + ": " + *note + "; skipped");
    } else if (const std::string units = unemulatedUnits(path); !units.empty()) {
        *note = units + ": that part is silent";
    }
    try {
        return openFile(host, view, path, rate, endless);
    } catch (const Error&) {
        // For refused chips the note replaces the plug-in's own message. Any other error is
        // rethrown with a bare throw, which keeps its derived type: runInfo looks for RefusedFile
        // with a dynamic_cast.
        if (chips && chips->refused)
            throw Error(path + ": " + *note);
        throw;
    }
}

void checkPlayable(const OpenedFile& file, const SongInfo& info, const PlayOptions& options) {
    const PlayPlan plan = planPlay(info.times, options);
    if (!beyondLibgme(plan, info.rate))
        return;
    std::string asked;
    switch (plan.rule) {
    case PlayRule::Fixed:
        asked = " (--seconds)";
        break;
    case PlayRule::Looping:
        asked = " (" + std::to_string(options.loops) + " loops)";
        break;
    case PlayRule::Unknown:
        asked = " (--default-length)";
        break;
    // No option set the length here, so asked stays empty and the message gives the time alone.
    case PlayRule::Once:
    case PlayRule::Endless:
        break;
    }
    throw Error(file.path + ": song " + std::to_string(info.number) + " would play " +
                formatTime(plan.end()) + asked + ", longer than libgme can play at " +
                std::to_string(info.rate) + " Hz: at most " + formatTime(longestPlay(info.rate)));
}

namespace {

// Decodes the song to its planned end, faded, handing every block to take(samples, frames,
// done); the decoder process works on the next block meanwhile. Returns the frames.
template <typename Take>
uint64_t decodePlanned(OpenedFile& file, const SongInfo& info, const PlayOptions& options,
                       LoudnessMeter* loudness, Take take) {
    const PlayPlan plan = planPlay(info.times, options);
    // The plan counts in ticks and the decoder in frames of this song's rate; from here on,
    // everything in the loop is in frames.
    const uint64_t end = ticksToFrames(plan.end(), info.rate);
    const FadeOut fade = fadeFor(plan, info.rate);
    uint64_t done = 0;
    uint64_t asked = 0;
    uint32_t outstanding = 0;
    // asked counts frames requested and done counts frames received, so asked runs ahead by what
    // is outstanding. The last request is cut to what is left: with blocks of 4096 and an end of
    // 10000, the requests are 4096, 4096 and 1808, and after that ask does nothing.
    auto ask = [&] {
        const auto want =
            static_cast<uint32_t>(std::min<uint64_t>(file.decoder->blockFrames(), end - asked));
        if (want == 0)
            return;
        file.decoder->requestRender(want);
        asked += want;
        ++outstanding;
    };
    // Fills the pipeline before the first wait. Each block received below then asks for one more,
    // so the number outstanding holds until the end is reached and drains to zero from there.
    while (outstanding < DecoderProcess::kPipeline && asked < end)
        ask();
    while (outstanding > 0) {
        if (interrupted())
            throw Interrupted{"interrupted"};
        uint32_t got = 0;
        int16_t* samples = file.decoder->receiveRender(&got);
        --outstanding;
        if (got == 0)
            break; // the song ended before its time
        // Asked for before this block is metered and written, so the decoder process has work in
        // the meantime.
        ask();
        // Clipping is counted on the samples as decoded, since the fade would lower clipped peaks
        // and hide them. Loudness is measured after the fade, on what the listener gets.
        if (loudness)
            loudness->countClipping(samples, got);
        // done is still the position of this block's first frame, which the fade and take both
        // need; it moves on only after them.
        fade.apply(samples, done, got);
        if (loudness)
            loudness->add(samples, got);
        take(samples, got, done, end);
        done += got;
    }
    return done;
}

} // namespace

uint64_t renderSong(OpenedFile& file, const SongInfo& info, const PlayOptions& options,
                    const std::string& output, AudioFormat format, bool progressBar,
                    LoudnessMeter* loudness, bool replace) {
    checkPlayable(file, info, options);
    const uint32_t rate = info.rate;
    // The same end decodePlanned works out, given to the writer when it opens. It is an upper
    // bound, as a song may stop sooner.
    const uint64_t end = ticksToFrames(planPlay(info.times, options).end(), rate);
    const std::string notWritten = isStdout(output) ? "; the stream on standard output is cut short"
                                                    : "; " + output + " was not written";

    AudioFileWriter writer;
    std::string error;
    if (!writer.open(output, format, rate, tagsFor(info), &error, end, replace))
        throw Error(error);
    ProgressBar progress(fs::path(output).filename().string(), progressBar);
    uint64_t done = 0;
    try {
        done = decodePlanned(file, info, options, loudness,
                             [&](const int16_t* samples, uint32_t got, uint64_t at, uint64_t all) {
                                 if (!writer.write(samples, got, &error))
                                     throw Error(error);
                                 progress.update(at + got, all, rate);
                             });
    } catch (const Interrupted& stop) {
        // Each kind is thrown again as its own type, with the fate of the output added, so that
        // callers can still tell a stop, a stall and a dead decoder apart.
        throw Interrupted{stop.message + notWritten};
    } catch (const DecoderStalled& stalled) {
        throw DecoderStalled(stalled.what() + notWritten);
    } catch (const DecoderDied& died) {
        throw DecoderDied(died.what() + notWritten);
    }
    progress.finish();
    // A stop that comes after the loop's last check is caught here, before the file is committed.
    if (interrupted())
        throw Interrupted{"interrupted" + notWritten};
    // The gain is known only once the last block is metered, so these tags are added after the
    // audio and before the commit.
    if (loudness)
        writer.addComments(replayGainTags("TRACK", loudness->integrated(), loudness->truePeak()));
    if (!writer.commit(&error))
        throw Error(error);
    return done;
}

uint64_t measureSong(OpenedFile& file, const SongInfo& info, const PlayOptions& options,
                     LoudnessMeter& loudness) {
    checkPlayable(file, info, options);
    // The callback is empty because decodePlanned does the fading and metering itself, so the
    // meter gets the same samples as in a render.
    return decodePlanned(file, info, options, &loudness,
                         [](const int16_t*, uint32_t, uint64_t, uint64_t) {});
}

std::string renderedLine(const std::string& output, uint64_t frames, uint32_t rate,
                         const SongInfo& info) {
    const std::string title = info.tag("title");
    // The time comes from the frames really decoded, not from the plan: 6615000 frames at 44100 Hz
    // give 2:30.000.
    return output + ": song " + std::to_string(info.number) +
           (title.empty() ? "" : " (" + title + ")") + ", " +
           formatTime(framesToTicks(frames, rate)) + " at " + std::to_string(rate) + " Hz\n";
}

int reportInterrupted(const Interrupted& stop) {
    std::cerr << "ruxplay: " << stop.message << "\n";
    return stopStatus();
}

std::string songsText(uint32_t songs) {
    return songs == 1 ? std::string("1 song") : std::to_string(songs) + " songs";
}

std::string songFileName(uint32_t song, int digits, const std::string& title,
                         const std::string& fallback, AudioFormat format) {
    std::string number = std::to_string(song);
    // Pads with zeros but never cuts: with digits 2, song 7 becomes 07 and song 123 stays 123. If
    // title and fallback both come out empty, the name is the number and extension alone.
    if (number.size() < static_cast<size_t>(digits))
        number.insert(0, static_cast<size_t>(digits) - number.size(), '0');
    std::string name = safeFileName(title);
    if (name.empty())
        name = safeFileName(fallback);
    return number + (name.empty() ? "" : " - " + name) + formatExtension(format);
}

void checkOutput(const std::string& output, const std::vector<std::string>& inputs,
                 bool overwrite) {
    // Said before anything is decoded rather than when the finished file is linked.
    const fs::path name(output);
    // A bare file name has no parent path, so the current folder is asked. pathconf gives -1 when
    // it has no limit to report or fails, and the length check is then skipped.
    const long longest =
        pathconf(name.has_parent_path() ? name.parent_path().c_str() : ".", _PC_NAME_MAX);
    if (longest > 0 && name.filename().string().size() > static_cast<size_t>(longest))
        throw Error(output + ": the name is longer than the file system takes (" +
                    std::to_string(longest) + " bytes)");
    struct stat link {};
    // lstat sees the link itself, so a symbolic link to nothing still counts as present and goes
    // on to the overwrite check.
    if (lstat(output.c_str(), &link) != 0)
        return;
    // A link is followed to compare with the inputs and to write to a device it names.
    struct stat out {};
    const bool target = stat(output.c_str(), &out) == 0;
    if (target) {
        // Comes before the overwrite check, so -y does not allow writing over an input. An input
        // that cannot be examined is passed over here.
        for (const std::string& input : inputs) {
            struct stat in {};
            if (stat(input.c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino)
                throw Error(output + ": is the input file " + input + "; choose another output");
        }
        // Must precede the next test, which would let a folder through as something that is not a
        // regular file.
        if (S_ISDIR(out.st_mode))
            throw Error(output + ": is a folder; name a file to write");
        if (!S_ISREG(out.st_mode))
            return;
    }
    // A symbolic link counts as a file there, whether or not what it names exists.
    if (!overwrite)
        throw Error(output + ": exists; pass -y (--overwrite) to replace it");
}

} // namespace ruxplay
