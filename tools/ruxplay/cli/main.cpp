// ruxplay: plays, renders, inspects and configures game music through the zogme.rux plug-in,
// loading it the way a media player does.
#include <CLI/CLI.hpp>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <random>
#include <set>

#include "cli/Subcommands.h"
#include "commands/DemoCommand.h"
#include "commands/InfoCommand.h"
#include "commands/PlayCommand.h"
#include "commands/Render.h"
#include "commands/SettingsCommand.h"
#include "text/ShownText.h"
#include "text/Text.h"

namespace fs = std::filesystem;
using namespace ruxplay;
using namespace ruxplay::cli;

namespace {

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

// The program's own options, before the command.
void addProgramOptions(CLI::App& app, std::string& pluginPath, std::string& lang) {
    app.set_version_flag("--version", std::string(kProgram) + " " RUXPLAY_VERSION);
    app.add_option("--plugin", pluginPath,
                   "the plug-in to load (default: the zogme.rux that came with ruxplay)")
        ->type_name("PATH");
    app.add_option("--lang", lang,
                   "en or ja: which description of a setting comes first "
                   "(default: from the locale)")
        ->check(CLI::IsMember({"en", "ja"}, CLI::ignore_case));
    app.require_subcommand(1, 1);
    app.fallthrough();
}

// Told before the plug-in is loaded, as a usage problem.
bool demoOutputUsable(const std::string& output) {
    if (output.empty() || formatOfPath(output))
        return true;
    std::cerr << kProgram << ": " << output << ": the output must end in .wav or .flac (see "
              << kProgram << " demo --help)\n";
    return false;
}

// Every subcommand's line, bound to the parser.
struct Lines {
    InfoLine info;
    RenderLine render;
    PlayLine play;
    SettingsLine settings;
    DemoLine demo;
};

// The exit status when the line does not name a command to run (help, or a usage problem told).
std::optional<int> parseLine(CLI::App& app, int argc, char** argv) {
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
    return std::nullopt;
}

// Nothing of info's outlives the process: the plug-in and its settings (saved as they change)
// need no taking down.
[[noreturn]] void startInfo(PluginHost& host, InfoLine& line, TerminalTextGuard& terminalText) {
    line.options.play = line.flags.options();
    const int status = runInfo(host, line.options);
    terminalText.finish();
    std::cout.flush();
    std::fflush(nullptr);
    collectDecoders();
    _exit(status);
}

int startRender(PluginHost& host, RenderLine& line, const PluginHost::Warn& warn) {
    if (const std::string bad = line.finish(); !bad.empty()) {
        std::cerr << kProgram << ": " << bad << " (see " << kProgram << " render --help)\n";
        return kExitUsage;
    }
    if (isStdout(line.options.output) && isatty(STDOUT_FILENO) != 0)
        throw Error("-o - writes the audio to standard output, which is a terminal here: "
                    "pipe it into a program or redirect it to a file");
    if (const std::string note = sampleRateNote(host, line.options.rate); !note.empty())
        warn(note);
    return runRender(host, line.options);
}

int startPlay(PluginHost& host, PlayLine& line, const PluginHost::Warn& warn) {
    line.finish();
    if (const std::string note = sampleRateNote(host, line.options.rate); !note.empty())
        warn(note);
    return runPlay(host, line.options);
}

int startSettings(PluginHost& host, const SettingsLine& line, const std::string& lang) {
    if (*line.set)
        return runSettingsSet(host, line.section, line.key, line.value);
    if (*line.get)
        return runSettingsGet(host, line.section, line.key, line.showOrigin);
    if (*line.reset)
        return runSettingsReset(host, line.section, line.key);
    return runSettingsList(host, lang.empty() ? languageFromLocale() : *parseLanguage(lang));
}

int runChosen(PluginHost& host, Lines& lines, const fs::path& here, const std::string& lang,
              const PluginHost::Warn& warn, TerminalTextGuard& terminalText) {
    if (*lines.info.command)
        startInfo(host, lines.info, terminalText);
    if (*lines.render.command)
        return startRender(host, lines.render, warn);
    if (*lines.play.command)
        return startPlay(host, lines.play, warn);
    if (*lines.settings.command)
        return startSettings(host, lines.settings, lang);
    if (*lines.demo.command)
        return runDemo(
            host,
            findBeside({here / "zogme-demo.vgm", here / ".." / RUXPLAY_DATADIR / "zogme-demo.vgm"}),
            lines.demo.output);
    return kExitUsage;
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
    std::string pluginPath, lang;
    addProgramOptions(app, pluginPath, lang);
    Lines lines;
    addInfo(app, lines.info);
    addRender(app, lines.render);
    addPlay(app, lines.play);
    addSettings(app, lines.settings);
    addDemo(app, lines.demo);
    if (const auto status = parseLine(app, argc, argv))
        return *status;

    if (*lines.demo.command && !demoOutputUsable(lines.demo.output))
        return kExitUsage;

    const fs::path here = programDirectory();
    if (pluginPath.empty())
        pluginPath = findBeside({here / "zogme.rux", here / ".." / RUXPLAY_LIBDIR / "zogme.rux"});

    std::set<std::string> warned;
    // A change reads the file again and refuses one it cannot read in a line of its own.
    bool quiet = *lines.settings.set || *lines.settings.reset;
    auto warn = [&warned, &quiet](const std::string& message) {
        if (!quiet && warned.insert(message).second)
            std::cerr << kProgram << ": warning: " << message << "\n";
    };

    try {
        if (pluginPath.empty())
            throw Error("cannot find zogme.rux beside the program; pass --plugin PATH");
        PluginHost host(pluginPath, configDirectory(kProgram), warn);
        quiet = false;
        if (!*lines.settings.reset) // a reset is what mends them
            reportStoredValues(host, warn);
        return runChosen(host, lines, here, lang, warn, terminalText);
    } catch (const Error& e) {
        std::cerr << kProgram << ": " << e.what() << "\n";
        return kExitError;
    } catch (const std::exception& e) {
        std::cerr << kProgram << ": " << e.what() << "\n";
        return kExitError;
    }
}
