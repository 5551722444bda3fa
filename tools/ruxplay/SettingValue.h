// Checking a value the user gives for one of the plug-in's settings against its registered
// type, range or choices.
#pragma once

#include <optional>
#include <string>

#include "PluginHost.h"

namespace ruxplay {

struct CheckedValue {
    std::string text; // what is handed to the plug-in and kept
    int64_t integer = 0;
    double number = 0;
};

// The value as the plug-in is to get it, or nullopt with error set to a sentence that says
// what would be accepted.
std::optional<CheckedValue> checkSettingValue(const SettingKey& key, const std::string& value,
                                              std::string* error);

// "switch", "choice", "number" (or "type N" for a type the program does not know).
std::string settingTypeName(int32_t type);

// A value as the user reads it: "1 (on)", "48000 (48000Hz)", "0.5".
std::string describeValue(const SettingKey& key, const std::string& value);

} // namespace ruxplay
