// Checking a value the user gives for one of the plug-in's settings against its registered
// type, range or choices.
#pragma once

#include <optional>
#include <string>

#include "plugin/PluginHost.h"

namespace ruxplay {

struct CheckedValue {
    std::string text; // what is handed to the plug-in and kept
    int64_t integer = 0;
    double number = 0;
};

// A number as the plug-in spells its own: plain decimals with at least one decimal place
// ("-20.0", "0.25"), never an exponent.
std::string numberSpelling(double value);

// The value as the plug-in is to get it, in its own spelling (switches 0 or 1, a choice's
// value, numbers as numberSpelling), or nullopt with error set to a sentence that says
// what would be accepted.
std::optional<CheckedValue> checkSettingValue(const SettingKey& key, const std::string& value,
                                              std::string* error);

// "switch", "choice", "number" (or "type N" for a type the program does not know).
std::string settingTypeName(int32_t type);

// A value as the user reads it: "1 (on)", "48000 (48000Hz)", "0.5".
std::string describeValue(const SettingKey& key, const std::string& value);

// What the plug-in makes of the value kept for key (nullopt: none is kept), read the way the
// settings store hands it over (the number the text starts with) and checked as the
// plug-in checks its own: a switch is on when non-zero, a choice outside the list falls back
// to the default, a number is held to its range.
struct StoredValue {
    std::string used;      // the value in effect, in the plug-in's spelling
    bool fromFile = false; // a value is kept for the key
    bool allowed = true;   // false: the kept text is not one of the key's values
};
StoredValue storedValue(const SettingKey& key, const std::optional<std::string>& kept);

// "1 or 0 (on/off)", "one of 44100, 48000", "a number from -50.0 to 5.0".
std::string allowedValues(const SettingKey& key);

} // namespace ruxplay
