// The program's own English words for the settings sections and keys it knows, shown beside
// the plug-in's texts (which are Japanese).
#pragma once

#include <string>

namespace ruxplay {

struct SettingHelp {
    const char* section;
    const char* key; // "" for the section itself
    const char* name;
    const char* description;
};

// Null for a section or key the program does not know; key "" asks for the section.
const SettingHelp* englishHelp(const std::string& section, const std::string& key);

} // namespace ruxplay
