/*
 * Builds the parser for the info, render, play, settings and demo commands, then completes what
 * parsing alone cannot settle. Each add function hands CLI11 references into a line struct owned
 * by the caller, so parsing writes straight into the options the command will run with. A value
 * wrong by itself is refused by a validator during the parse. Combinations of render's options are
 * judged afterwards in RenderLine::finish(), which must run before its options are used.
 * PlayLine::finish() likewise merges the play-time flags and settles the seed.
 */
#include "cli/Subcommands.h"

#include <filesystem>
#include <random>

#include "commands/Render.h"
#include "play/Keys.h"
#include "queue/Playlist.h"
#include "text/Text.h"

namespace fs = std::filesystem;

namespace ruxplay::cli {

namespace {

// The --rate ranges of render and play write this same 8000 as their lower bound. The two must
// change together, since the longest time accepted is worked out from this rate.
constexpr uint32_t kLowestRate = 8000; // of --rate; the plug-in's own rates are higher

// A time option: seconds, m:ss or h:mm:ss.
CLI::Option* addTime(CLI::App* app, const std::string& name, std::optional<Ticks>& target,
                     const std::string& help, bool positive = false) {
    // CLI11 runs the check before the callback, so target only receives text that has already
    // parsed. Without the option the callback does not run and target stays empty, which keeps
    // "not given" apart from a time of 0.
    return app
        ->add_option_function<std::string>(
            name, [&target](const std::string& text) { target = parseTime(text); }, help)
        ->type_name("TIME")
        ->check(CLI::Validator(
            [positive](std::string& text) -> std::string {
                const auto t = parseTime(text);
                if (!t)
                    return "not a time: '" + text + "' (give seconds, m:ss or h:mm:ss)";
                // Only --default-length and --seconds ask for this; --fade 0 is accepted.
                if (positive && *t <= 0)
                    return "the time must be more than 0";
                // No song can play longer, whatever its rate.
                if (*t > longestPlay(kLowestRate))
                    return "at most " + formatTime(longestPlay(kLowestRate)) +
                           ", what libgme can play at " + std::to_string(kLowestRate) +
                           " Hz (at 44100 Hz " + formatTime(longestPlay(44100)) + ")";
                // An empty string is how a CLI11 validator says the value is good; any other text
                // becomes the parse error.
                return "";
            },
            ""));
}

// -s: one song, a range or a list of both ("3", "2-5", "1,3,7-9").
CLI::Option* addSongs(CLI::App* app, SongChoice& choice) {
    return app
        ->add_option_function<std::string>(
            "-s,--song",
            [&choice](const std::string& text) {
                // Dereferenced without a test because the check below has already refused text
                // that parseSongSpans cannot read.
                choice.songs = *parseSongSpans(text);
                // song holds the start of the first span, so 2-5 leaves 2 here while songs keeps
                // the whole choice.
                choice.song = choice.songs.front().first;
                choice.songGiven = true;
            },
            "songs (from 1): 3, 2-5 or 1,3,7-9")
        ->type_name("SONGS")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                return parseSongSpans(text)
                           ? ""
                           : "not songs: '" + text + "' (give 3, 2-5 or 1,3,7-9; songs from 1)";
            },
            ""));
}

void addPlayTimeOptions(CLI::App* app, PlayFlags& flags, bool lengthOption) {
    app->add_option("--loops", flags.loops,
                    "passes of a looping song's loop before the fade (default 2)")
        ->check(CLI::Range(1, 1000));
    addTime(app, "--fade", flags.fade,
            "fade length where a fade applies (default: the file's, else 8 s)");
    addTime(app, "--default-length", flags.defaultLength,
            "play time of a song of unknown length, before its fade (default 2:30)", true);
    // info passes false: it then has no --seconds, and flags.seconds stays empty for it.
    if (lengthOption)
        addTime(app, "--seconds", flags.seconds,
                "play exactly this long instead (fading out over --fade, if given)", true);
}

// Nothing reads it: it stays so that scripts written when files had to be forced still run.
void addForce(CLI::App* app) {
    app->add_flag("--force", "accepted for old scripts: a file named is always tried");
}

constexpr const char* kNoPlaylistHelp =
    "ignore the playlist beside a file (game.m3u for game.nsf) and its titles, times and order";

// What -o - and --format raw cannot go with: one stream carries one song.
std::string streamOptionProblem(const RenderOptions& render) {
    if (!isStdout(render.output))
        return render.format == AudioFormat::Raw
                   ? "--format raw writes to standard output only: add -o -"
                   : "";
    // With an error code given, is_directory does not throw: a path that cannot be examined counts
    // as no folder and passes this check.
    std::error_code ec;
    // The count is tested before front() is called, so the list is not empty there. Giving -j is
    // refused whatever its number, even -j 1. Without -s the command passes, since only a given
    // choice of more than one song conflicts with a single stream.
    if (render.choice.allSongs || render.inputs.size() != 1 || render.jobsGiven ||
        fs::is_directory(render.inputs.front(), ec) || isPlaylistPath(render.inputs.front()) ||
        (render.choice.songGiven && !render.choice.oneSong()))
        return "-o - streams one song: give one file and one song, without --all-songs or -j";
    return "";
}

// What -o and --format cannot go with, told before any file is opened.
std::string outputOptionProblem(const RenderOptions& render) {
    if (isStdout(render.output))
        return "";
    const auto named = formatOfPath(render.output);
    // True where several files may come out: a batch, --all-songs, or a choice such as -s 2-5. A
    // single -s 3 of one file still names a file.
    const bool folder = isBatch(render) || render.choice.allSongs ||
                        (render.choice.songGiven && !render.choice.oneSong());
    if (folder) {
        // Only a batch must name its folder. One file with --all-songs or -s 2-5 may leave -o out
        // and passes.
        if (isBatch(render) && render.output.empty())
            return "name the folder to write into with -o";
        if (named)
            return render.output + ": with several songs or files, -o names a folder; choose "
                                   "the format with --format";
        return "";
    }
    if (render.output.empty())
        return "";
    // A given --format makes the ending free: -o song.bin passes with --format flac and is refused
    // without it.
    if (!named && !render.format)
        return render.output + ": the output must end in .wav or .flac (or give --format)";
    // Raw does not get this far, because finish() runs streamOptionProblem first and that refuses
    // raw without -o -. So the format given is FLAC or WAV, and two words are enough for the
    // message.
    if (named && render.format && *named != *render.format)
        return render.output + ": the name says " + (*named == AudioFormat::Flac ? "FLAC" : "WAV") +
               " but --format says " + (*render.format == AudioFormat::Flac ? "FLAC" : "WAV");
    return "";
}

} // namespace

PlayOptions PlayFlags::options() const {
    PlayOptions o;
    o.loops = loops;
    o.fade = fade;
    o.length = seconds;
    // Copied only when given, so that PlayOptions keeps its own default length otherwise.
    if (defaultLength)
        o.defaultLength = *defaultLength;
    return o;
}

void addInfo(CLI::App& app, InfoLine& line) {
    // The parser owns the App. The pointer is kept because main tests it after the parse to see
    // which command was named.
    line.command = app.add_subcommand("info", "show each file's type, songs, times and tags");
    CLI::App* cmd = line.command;
    InfoOptions& info = line.options;
    cmd->add_option("FILE", info.files, "game-music files")->required();
    cmd->add_flag("--json", info.json, "machine-readable output");
    addForce(cmd);
    cmd->add_flag("--no-playlist", info.noPlaylist, kNoPlaylistHelp);
    cmd->add_flag("--loudness", info.loudness,
                  "decode every song as render would and show its integrated loudness, true "
                  "peak and the samples libgme clipped");
    // The flags are not merged here: startInfo calls flags.options() just before it runs the
    // command.
    addPlayTimeOptions(cmd, line.flags, false);
}

void addRender(CLI::App& app, RenderLine& line) {
    line.command = app.add_subcommand(
        "render", "decode songs to WAV or FLAC files: one file, or whole folders in parallel");
    CLI::App* cmd = line.command;
    RenderOptions& render = line.options;
    cmd->add_option("FILE", render.inputs, "game-music files, folders or playlists")->required();
    CLI::Option* songOpt = addSongs(cmd, render.choice);
    // The parser itself refuses --all-songs together with -s, so finish() need not tell that pair
    // apart.
    cmd->add_flag("--all-songs", render.choice.allSongs, "one file per song")->excludes(songOpt);
    cmd->add_option("-o,--output", render.output,
                    "output file (.wav or .flac; - for standard output); with --all-songs or "
                    "several inputs, a folder")
        ->type_name("OUT");
    // Bound to a string, not to options.format: empty means not given, and finish() turns the word
    // into the enum.
    cmd->add_option("--format", line.format,
                    "wav or flac, for --all-songs, folders and -o -; raw (16-bit little-endian "
                    "stereo at the rate reported on stderr) with -o - only")
        ->check(CLI::IsMember({"wav", "flac", "raw"}, CLI::ignore_case));
    cmd->add_option("--rate", render.rate, "sample rate to ask the plug-in for")
        ->check(CLI::Range(8000u, 192000u))
        ->type_name("HZ");
    cmd->add_flag("-y,--overwrite", render.overwrite, "replace output files that exist");
    // The option is kept so that finish() can count its uses; the number alone would not show
    // whether -j was given.
    line.jobs = cmd->add_option("-j,--jobs", render.jobs,
                                "files decoded at once, each in its own process (default: one "
                                "per core)")
                    ->check(CLI::Range(1u, 1024u));
    addForce(cmd);
    cmd->add_flag("--keep-silent", render.keepSilent,
                  "render silent songs and unused slots too (songs that end at once in "
                  "silence or after a start-up click)");
    cmd->add_flag("--no-playlist", render.noPlaylist, kNoPlaylistHelp);
    cmd->add_flag("--replaygain", render.replayGain,
                  "measure each song (EBU R128) and write ReplayGain 2.0 track tags, and "
                  "album tags for the songs of one file (FLAC)");
    addPlayTimeOptions(cmd, line.flags, true);
}

// The fields are completed before the checks because the checks read them: streamOptionProblem
// needs jobsGiven, and both need format.
std::string RenderLine::finish() {
    options.play = flags.options();
    options.jobsGiven = jobs->count() > 0;
    if (!format.empty()) {
        // The check ignores case but leaves the text as typed, so "FLAC" arrives in capitals and
        // has to be lowered before it is compared.
        const std::string f = lowerAscii(format);
        options.format = f == "flac"  ? AudioFormat::Flac
                         : f == "raw" ? AudioFormat::Raw
                                      : AudioFormat::Wav;
    }
    // The order matters: --format raw -o a.wav is told here that raw needs -o -.
    // outputOptionProblem would instead word raw as WAV.
    std::string bad = streamOptionProblem(options);
    if (bad.empty())
        bad = outputOptionProblem(options);
    return bad;
}

void addPlay(CLI::App& app, PlayLine& line) {
    line.command = app.add_subcommand(
        "play", "play files, folders and playlists on the sound device, every song in turn");
    CLI::App* cmd = line.command;
    PlayCommandOptions& play = line.options;
    cmd->add_option("FILE", play.inputs, "game-music files, folders or playlists")->required();
    addSongs(cmd, play.choice);
    cmd->add_flag("--shuffle", play.shuffle,
                  "play the files, and each file's songs, in a random order");
    line.seed =
        cmd->add_option("--seed", play.seed, "the shuffle's seed, for the same order again");
    cmd->add_flag("--repeat", play.repeat, "play the queue again and again until stopped");
    cmd->add_flag("--keep-silent", play.keepSilent,
                  "play silent songs and unused slots too (songs that end at once in "
                  "silence or after a start-up click)");
    cmd->add_flag("--no-playlist", play.noPlaylist, kNoPlaylistHelp);
    cmd->add_option("--rate", play.rate, "sample rate to ask the plug-in for")
        ->check(CLI::Range(8000u, 192000u))
        ->type_name("HZ");
    // Bound inside the PlayOptions that PlayLine::finish() replaces, which is why it saves the
    // flag first.
    cmd->add_flag("--endless", play.play.endless, "play until stopped");
    addForce(cmd);
    addPlayTimeOptions(cmd, line.flags, true);
    cmd->footer("Keys while playing (stdin a terminal):\n" + keyHelp());
}

void PlayLine::finish() {
    // options() builds a fresh PlayOptions from the flags, which know nothing of --endless.
    // Without this copy the assignment would lose what the parser stored.
    const bool endless = options.play.endless;
    options.play = flags.options();
    options.play.endless = endless;
    // Tested by count and not by value, so --seed 0 is kept as a seed of its own.
    if (seed->count() == 0)
        options.seed = std::random_device{}();
}

// No nested command is required: plain "settings" parses, and startSettings then lists. set, get
// and reset write to the same section and key, and a name left out stays an empty string.
void addSettings(CLI::App& app, SettingsLine& line) {
    line.command =
        app.add_subcommand("settings", "list the plug-in's settings, or get, change or reset one");
    CLI::App* settings = line.command;
    line.set = settings->add_subcommand("set", "change a setting and keep it");
    line.set->add_option("SECTION", line.section, "section, e.g. SupportExt")->required();
    line.set->add_option("KEY", line.key, "key, e.g. EnableNSF")->required();
    line.set->add_option("VALUE", line.value, "the new value")->required();
    line.get = settings->add_subcommand(
        "get", "print the value in effect (with no KEY: every key of the section)");
    line.get->add_option("SECTION", line.section, "section, e.g. SupportExt")->required();
    line.get->add_option("KEY", line.key, "key, e.g. EnableNSF");
    line.get->add_flag("--show-origin", line.showOrigin,
                       "put where each value comes from first: file:PATH or default, then a tab");
    line.reset = settings->add_subcommand(
        "reset", "back to the plug-in's default: remove the value (with no KEY, the section's; "
                 "with no names, every one)");
    // Positionals fill in order, so a single word after reset is the SECTION. needs() holds KEY to
    // the same rule: it cannot come without a section.
    line.reset->add_option("SECTION", line.section, "section, e.g. SupportExt");
    line.reset->add_option("KEY", line.key, "key, e.g. EnableNSF")
        ->needs(line.reset->get_option("SECTION"));
}

// output stays empty when -o is not given, and main accepts that. It checks the ending of a given
// name before the plug-in is loaded.
void addDemo(CLI::App& app, DemoLine& line) {
    line.command = app.add_subcommand(
        "demo", "play the bundled demo tune (with no sound device: render it to a WAV file)");
    line.command
        ->add_option("-o,--output", line.output,
                     "where to render when there is no sound device (default zogme-demo.wav)")
        ->type_name("OUT");
}

} // namespace ruxplay::cli
