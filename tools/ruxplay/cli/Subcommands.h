// The command line of each subcommand: its options bound to the options its command takes,
// and what must be completed or refused once the line is parsed.
#pragma once

#include <CLI/CLI.hpp>

#include <optional>
#include <string>

#include "commands/InfoCommand.h"
#include "commands/PlayCommand.h"
#include "commands/Render.h"
#include "plugin/PluginHost.h"
#include "timing/PlayTime.h"

namespace ruxplay::cli {

constexpr const char* kProgram = "ruxplay";

// The play-time options every command that decodes takes.
struct PlayFlags {
    std::optional<Ticks> fade, seconds, defaultLength;
    int loops = 2;
    PlayOptions options() const;
};

// Each binds its members to the parser: they stay where they are until the line is parsed.
struct InfoLine {
    CLI::App* command = nullptr;
    InfoOptions options;
    PlayFlags flags;
};

struct RenderLine {
    CLI::App* command = nullptr;
    RenderOptions options;
    PlayFlags flags;
    std::string format;
    CLI::Option* jobs = nullptr;
    // Completes options from the line; "" or the usage problem, told before any file is opened.
    std::string finish();
};

struct PlayLine {
    CLI::App* command = nullptr;
    PlayCommandOptions options;
    PlayFlags flags;
    CLI::Option* seed = nullptr;
    void finish();
};

struct SettingsLine {
    CLI::App* command = nullptr;
    CLI::App* set = nullptr;
    CLI::App* get = nullptr;
    CLI::App* reset = nullptr;
    std::string section, key, value;
    bool showOrigin = false;
};

struct DemoLine {
    CLI::App* command = nullptr;
    std::string output;
};

void addInfo(CLI::App& app, InfoLine& line);
void addRender(CLI::App& app, RenderLine& line);
void addPlay(CLI::App& app, PlayLine& line);
void addSettings(CLI::App& app, SettingsLine& line);
void addDemo(CLI::App& app, DemoLine& line);

} // namespace ruxplay::cli
