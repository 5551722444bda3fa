// demo: the bundled tune, played or rendered.
#pragma once

#include <string>

#include "plugin/PluginHost.h"

namespace ruxplay {

// Plays the bundled tune; with no sound device renders it to output instead and says so.
int runDemo(PluginHost& host, const std::string& demoPath, const std::string& output);

} // namespace ruxplay
