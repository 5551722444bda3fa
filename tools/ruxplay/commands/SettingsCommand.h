// The settings command: lists the plug-in's settings with the program's English words beside
// the plug-in's own, and gets, sets and resets one value in the settings file.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "plugin/PluginHost.h"

namespace ruxplay {

enum class Language { English, Japanese };

// "en" or "ja" (any case), else nullopt.
std::optional<Language> parseLanguage(const std::string& text);
// Japanese when the locale that names the messages' language (LC_ALL, else LC_MESSAGES,
// else LANG) starts with "ja"; English otherwise.
Language languageFromLocale();

// Every section and key with its value, default, range, choices and descriptions; first
// decides whether the English or the plug-in's text comes first.
int runSettingsList(PluginHost& host, Language first);
// Checks value against the key's type, hands it to the plug-in in the plug-in's spelling,
// and says what it changed.
int runSettingsSet(PluginHost& host, const std::string& section, const std::string& key,
                   const std::string& value);
// The value in effect, bare as the plug-in spells it (a script's to use), or with an empty key
// every key of the section as "Key = value" lines. showOrigin puts where each comes from
// before it and a tab: "file:PATH" or "default".
int runSettingsGet(PluginHost& host, const std::string& section, const std::string& key,
                   bool showOrigin);
// Removes the key's line (with an empty key the section's, with both names empty every
// value) from the settings file, so that the plug-in's default applies.
int runSettingsReset(PluginHost& host, const std::string& section, const std::string& key);

// One warning per kept value that is not one of its key's values (naming the value used
// instead), and per kept key the plug-in does not have.
void reportStoredValues(PluginHost& host, const std::function<void(const std::string&)>& warn);

// The note for a --rate (requested, 0 for none) that a negative General SampleRate overrides,
// or "" when the rate asked for is the one played.
std::string sampleRateNote(PluginHost& host, uint32_t requested);
// The same from the value in effect.
std::string sampleRateNote(const std::string& usedSampleRate, uint32_t requested);

} // namespace ruxplay
