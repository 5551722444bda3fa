// ruxplay: plays, renders, inspects and configures game music through the zogme.rux plug-in,
// loading it the way a media player does.
#include <CLI/CLI.hpp>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <random>
#include <set>

#include "commands/Commands.h"
#include "commands/Render.h"
#include "commands/SettingsCommand.h"
#include "play/Keys.h"
#include "queue/Playlist.h"
#include "text/ShownText.h"
#include "text/Text.h"

namespace fs = std::filesystem;
using namespace ruxplay;

namespace {

constexpr const char* kProgram = "ruxplay";
constexpr uint32_t kLowestRate = 8000; // of --rate; the plug-in's own rates are higher

fs::path programDirectory() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : self.parent_path();
}

// Beside the program in the build tree; under the install prefix once installed.
std::string findBeside(const std::vector<fs::path>& candidates) {
    for (const fs::path& p : candidates) {
        std::error_code ec;
        if (fs::is_regular_file(p, ec))
            return p.lexically_normal().string();
    }
    return "";
}

// A time option: seconds, m:ss or h:mm:ss.
CLI::Option* addTime(CLI::App* app, const std::string& name, std::optional<Ticks>& target,
                     const std::string& help, bool positive = false) {
    return app
        ->add_option_function<std::string>(
            name, [&target](const std::string& text) { target = parseTime(text); }, help)
        ->type_name("TIME")
        ->check(CLI::Validator(
            [positive](std::string& text) -> std::string {
                const auto t = parseTime(text);
                if (!t)
                    return "not a time: '" + text + "' (give seconds, m:ss or h:mm:ss)";
                if (positive && *t <= 0)
                    return "the time must be more than 0";
                // No song can play longer, whatever its rate.
                if (*t > longestPlay(kLowestRate))
                    return "at most " + formatTime(longestPlay(kLowestRate)) +
                           ", what libgme can play at " + std::to_string(kLowestRate) +
                           " Hz (at 44100 Hz " + formatTime(longestPlay(44100)) + ")";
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
                choice.songs = *parseSongSpans(text);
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

struct PlayFlags {
    std::optional<Ticks> fade, seconds, defaultLength;
    int loops = 2;
    PlayOptions options() const {
        PlayOptions o;
        o.loops = loops;
        o.fade = fade;
        o.length = seconds;
        if (defaultLength)
            o.defaultLength = *defaultLength;
        return o;
    }
};

void addPlayTimeOptions(CLI::App* app, PlayFlags& flags, bool lengthOption) {
    app->add_option("--loops", flags.loops,
                    "passes of a looping song's loop before the fade (default 2)")
        ->check(CLI::Range(1, 1000));
    addTime(app, "--fade", flags.fade,
            "fade length where a fade applies (default: the file's, else 8 s)");
    addTime(app, "--default-length", flags.defaultLength,
            "play time of a song of unknown length, before its fade (default 2:30)", true);
    if (lengthOption)
        addTime(app, "--seconds", flags.seconds,
                "play exactly this long instead (fading out over --fade, if given)", true);
}

constexpr const char* kNoPlaylistHelp =
    "ignore the playlist beside a file (game.m3u for game.nsf) and its titles, times and order";

// What -o - and --format raw cannot go with: one stream carries one song.
std::string streamOptionProblem(const RenderOptions& render) {
    if (!isStdout(render.output))
        return render.format == AudioFormat::Raw
                   ? "--format raw writes to standard output only: add -o -"
                   : "";
    std::error_code ec;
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
    const bool folder = isBatch(render) || render.choice.allSongs ||
                        (render.choice.songGiven && !render.choice.oneSong());
    if (folder) {
        if (isBatch(render) && render.output.empty())
            return "name the folder to write into with -o";
        if (named)
            return render.output + ": with several songs or files, -o names a folder; choose "
                                   "the format with --format";
        return "";
    }
    if (render.output.empty())
        return "";
    if (!named && !render.format)
        return render.output + ": the output must end in .wav or .flac (or give --format)";
    if (named && render.format && *named != *render.format)
        return render.output + ": the name says " + (*named == AudioFormat::Flac ? "FLAC" : "WAV") +
               " but --format says " + (*render.format == AudioFormat::Flac ? "FLAC" : "WAV");
    return "";
}

// The first word of the command line that is not an option of the program itself: the
// command, or "" when there is none.
std::string commandWord(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--plugin" || arg == "--lang")
            ++i;
        else if (arg.empty() || arg[0] != '-')
            return arg;
    }
    return "";
}

// Edits (insertions, deletions, changes) from a to b.
size_t editDistance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// "unknown command 'rendr' (did you mean render?)", or "" when word is a command.
std::string unknownCommand(const CLI::App& app, const std::string& word) {
    std::string close, all;
    for (const CLI::App* sub : app.get_subcommands({})) {
        const std::string& name = sub->get_name();
        if (name == word)
            return "";
        all += (all.empty() ? "" : ", ") + name;
        if (close.empty() && editDistance(word, name) <= 2)
            close = name;
    }
    return "unknown command '" + word + "' (" +
           (close.empty() ? "the commands are " + all : "did you mean " + close + "?") + ")";
}

} // namespace

int main(int argc, char** argv) {
    // Before anything is written: a tag or a name may hold a terminal's control sequences.
    TerminalTextGuard terminalText;
    // The decoders a command killed are waited for before the program ends.
    struct CollectDecoders {
        ~CollectDecoders() { collectDecoders(); }
    } collect;
    CLI::App app{"Plays, renders, inspects and configures game music (AY, GBS, GYM, HES, KSS, "
                 "NSF, NSFE, SAP, SPC, VGM, plain or gzipped) through the zogme.rux plug-in.",
                 kProgram};
    app.set_version_flag("--version", std::string(kProgram) + " " RUXPLAY_VERSION);
    std::string pluginPath;
    app.add_option("--plugin", pluginPath,
                   "the plug-in to load (default: the zogme.rux that came with ruxplay)")
        ->type_name("PATH");
    std::string lang;
    app.add_option("--lang", lang,
                   "en or ja: which description of a setting comes first "
                   "(default: from the locale)")
        ->check(CLI::IsMember({"en", "ja"}, CLI::ignore_case));
    app.require_subcommand(1, 1);
    app.fallthrough();

    InfoOptions info;
    PlayFlags infoFlags;
    CLI::App* infoCmd = app.add_subcommand("info", "show each file's type, songs, times and tags");
    infoCmd->add_option("FILE", info.files, "game-music files")->required();
    infoCmd->add_flag("--json", info.json, "machine-readable output");
    infoCmd->add_flag("--force", info.force,
                      "accepted for old scripts: a file named is always tried");
    infoCmd->add_flag("--no-playlist", info.noPlaylist, kNoPlaylistHelp);
    infoCmd->add_flag("--loudness", info.loudness,
                      "decode every song as render would and show its integrated loudness, true "
                      "peak and the samples libgme clipped");
    addPlayTimeOptions(infoCmd, infoFlags, false);

    RenderOptions render;
    PlayFlags renderFlags;
    std::string renderFormat;
    CLI::App* renderCmd = app.add_subcommand(
        "render", "decode songs to WAV or FLAC files: one file, or whole folders in parallel");
    renderCmd->add_option("FILE", render.inputs, "game-music files, folders or playlists")
        ->required();
    CLI::Option* songOpt = addSongs(renderCmd, render.choice);
    renderCmd->add_flag("--all-songs", render.choice.allSongs, "one file per song")
        ->excludes(songOpt);
    renderCmd
        ->add_option("-o,--output", render.output,
                     "output file (.wav or .flac; - for standard output); with --all-songs or "
                     "several inputs, a folder")
        ->type_name("OUT");
    renderCmd
        ->add_option("--format", renderFormat,
                     "wav or flac, for --all-songs, folders and -o -; raw (16-bit little-endian "
                     "stereo at the rate reported on stderr) with -o - only")
        ->check(CLI::IsMember({"wav", "flac", "raw"}, CLI::ignore_case));
    renderCmd->add_option("--rate", render.rate, "sample rate to ask the plug-in for")
        ->check(CLI::Range(8000u, 192000u))
        ->type_name("HZ");
    renderCmd->add_flag("-y,--overwrite", render.overwrite, "replace output files that exist");
    CLI::Option* jobsOpt =
        renderCmd
            ->add_option("-j,--jobs", render.jobs,
                         "files decoded at once, each in its own process (default: one per core)")
            ->check(CLI::Range(1u, 1024u));
    renderCmd->add_flag("--force", render.force,
                        "accepted for old scripts: a file named is always tried");
    renderCmd->add_flag("--keep-silent", render.keepSilent,
                        "render silent songs and unused slots too (songs that end at once in "
                        "silence or after a start-up click)");
    renderCmd->add_flag("--no-playlist", render.noPlaylist, kNoPlaylistHelp);
    renderCmd->add_flag("--replaygain", render.replayGain,
                        "measure each song (EBU R128) and write ReplayGain 2.0 track tags, and "
                        "album tags for the songs of one file (FLAC)");
    addPlayTimeOptions(renderCmd, renderFlags, true);

    PlayCommandOptions play;
    PlayFlags playFlags;
    CLI::App* playCmd = app.add_subcommand(
        "play", "play files, folders and playlists on the sound device, every song in turn");
    playCmd->add_option("FILE", play.inputs, "game-music files, folders or playlists")->required();
    addSongs(playCmd, play.choice);
    playCmd->add_flag("--shuffle", play.shuffle,
                      "play the files, and each file's songs, in a random order");
    CLI::Option* seedOpt =
        playCmd->add_option("--seed", play.seed, "the shuffle's seed, for the same order again");
    playCmd->add_flag("--repeat", play.repeat, "play the queue again and again until stopped");
    playCmd->add_flag("--keep-silent", play.keepSilent,
                      "play silent songs and unused slots too (songs that end at once in "
                      "silence or after a start-up click)");
    playCmd->add_flag("--no-playlist", play.noPlaylist, kNoPlaylistHelp);
    playCmd->add_option("--rate", play.rate, "sample rate to ask the plug-in for")
        ->check(CLI::Range(8000u, 192000u))
        ->type_name("HZ");
    playCmd->add_flag("--endless", play.play.endless, "play until stopped");
    playCmd->add_flag("--force", play.force,
                      "accepted for old scripts: a file named is always tried");
    addPlayTimeOptions(playCmd, playFlags, true);
    playCmd->footer("Keys while playing (stdin a terminal):\n" + keyHelp());

    CLI::App* settingsCmd =
        app.add_subcommand("settings", "list the plug-in's settings, or get, change or reset one");
    std::string section, key, value;
    CLI::App* setCmd = settingsCmd->add_subcommand("set", "change a setting and keep it");
    setCmd->add_option("SECTION", section, "section, e.g. SupportExt")->required();
    setCmd->add_option("KEY", key, "key, e.g. EnableNSF")->required();
    setCmd->add_option("VALUE", value, "the new value")->required();
    CLI::App* getCmd = settingsCmd->add_subcommand(
        "get", "print the value in effect (with no KEY: every key of the section)");
    getCmd->add_option("SECTION", section, "section, e.g. SupportExt")->required();
    getCmd->add_option("KEY", key, "key, e.g. EnableNSF");
    bool showOrigin = false;
    getCmd->add_flag("--show-origin", showOrigin,
                     "put where each value comes from first: file:PATH or default, then a tab");
    CLI::App* resetCmd = settingsCmd->add_subcommand(
        "reset", "back to the plug-in's default: remove the value (with no KEY, the section's; "
                 "with no names, every one)");
    resetCmd->add_option("SECTION", section, "section, e.g. SupportExt");
    resetCmd->add_option("KEY", key, "key, e.g. EnableNSF")->needs(resetCmd->get_option("SECTION"));

    std::string demoOutput;
    CLI::App* demoCmd = app.add_subcommand(
        "demo", "play the bundled demo tune (with no sound device: render it to a WAV file)");
    demoCmd
        ->add_option("-o,--output", demoOutput,
                     "where to render when there is no sound device (default zogme-demo.wav)")
        ->type_name("OUT");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0)
            return app.exit(e);
        const std::string word = commandWord(argc, argv);
        const std::string unknown = word.empty() ? "" : unknownCommand(app, word);
        std::cerr << kProgram << ": " << (unknown.empty() ? e.what() : unknown) << " (see "
                  << kProgram << " --help)\n";
        return kExitUsage;
    }

    if (*demoCmd && !demoOutput.empty() && !formatOfPath(demoOutput)) {
        std::cerr << kProgram << ": " << demoOutput
                  << ": the output must end in .wav or .flac (see " << kProgram
                  << " demo --help)\n";
        return kExitUsage;
    }

    const fs::path here = programDirectory();
    if (pluginPath.empty())
        pluginPath = findBeside({here / "zogme.rux", here / ".." / RUXPLAY_LIBDIR / "zogme.rux"});

    std::set<std::string> warned;
    // A change reads the file again and refuses one it cannot read in a line of its own.
    bool quiet = *setCmd || *resetCmd;
    auto warn = [&warned, &quiet](const std::string& message) {
        if (!quiet && warned.insert(message).second)
            std::cerr << kProgram << ": warning: " << message << "\n";
    };

    try {
        if (pluginPath.empty())
            throw Error("cannot find zogme.rux beside the program; pass --plugin PATH");
        PluginHost host(pluginPath, configDirectory(kProgram), warn);
        quiet = false;
        if (!*resetCmd) // a reset is what mends them
            reportStoredValues(host, warn);
        if (*infoCmd) {
            info.play = infoFlags.options();
            const int status = runInfo(host, info);
            // Nothing of info's outlives the process: the plug-in and its settings (saved as
            // they change) need no taking down, which measured 0.15 ms of info's 4.5.
            terminalText.finish();
            std::cout.flush();
            std::fflush(nullptr);
            collectDecoders();
            _exit(status);
        }
        if (*renderCmd) {
            render.play = renderFlags.options();
            render.jobsGiven = jobsOpt->count() > 0;
            if (!renderFormat.empty()) {
                const std::string f = lowerAscii(renderFormat);
                render.format = f == "flac"  ? AudioFormat::Flac
                                : f == "raw" ? AudioFormat::Raw
                                             : AudioFormat::Wav;
            }
            std::string bad = streamOptionProblem(render);
            if (bad.empty())
                bad = outputOptionProblem(render);
            if (!bad.empty()) {
                std::cerr << kProgram << ": " << bad << " (see " << kProgram << " render --help)\n";
                return kExitUsage;
            }
            if (isStdout(render.output) && isatty(STDOUT_FILENO) != 0)
                throw Error("-o - writes the audio to standard output, which is a terminal here: "
                            "pipe it into a program or redirect it to a file");
            if (const std::string note = sampleRateNote(host, render.rate); !note.empty())
                warn(note);
            return runRender(host, render);
        }
        if (*playCmd) {
            const bool endless = play.play.endless;
            play.play = playFlags.options();
            play.play.endless = endless;
            if (seedOpt->count() == 0)
                play.seed = std::random_device{}();
            if (const std::string note = sampleRateNote(host, play.rate); !note.empty())
                warn(note);
            return runPlay(host, play);
        }
        if (*settingsCmd) {
            if (*setCmd)
                return runSettingsSet(host, section, key, value);
            if (*getCmd)
                return runSettingsGet(host, section, key, showOrigin);
            if (*resetCmd)
                return runSettingsReset(host, section, key);
            return runSettingsList(host,
                                   lang.empty() ? languageFromLocale() : *parseLanguage(lang));
        }
        if (*demoCmd)
            return runDemo(host,
                           findBeside({here / "zogme-demo.vgm",
                                       here / ".." / RUXPLAY_DATADIR / "zogme-demo.vgm"}),
                           demoOutput);
    } catch (const Error& e) {
        std::cerr << kProgram << ": " << e.what() << "\n";
        return kExitError;
    } catch (const std::exception& e) {
        std::cerr << kProgram << ": " << e.what() << "\n";
        return kExitError;
    }
    return kExitUsage;
}
