/*
 * Carries out the settings commands: listing, reading, setting and resetting the plug-in's values,
 * and warning about stored ones that do not apply. What settings exist comes from host.settings(),
 * what is kept comes from host.store(), and storedValue joins the two into the value in use. Typed
 * names are first resolved to an exact spelling, which all later lookups rely on. Changes reach
 * the settings file by two routes: setting goes through the plug-in's ApplyConfig and is then
 * checked, while resetting edits the file itself and refills the store from it. Failures are
 * thrown as Error.
 */
#include "commands/SettingsCommand.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <sstream>

#include "WideText.h"
#include "commands/Commands.h"
#include "plugin/SettingHelp.h"
#include "plugin/SettingValue.h"
#include "text/Text.h"

namespace ruxplay {

namespace {

// The plug-in's own text with every line indented; its bytes, line ends included, are kept.
std::string indented(const std::string& text, const std::string& indent) {
    std::string out;
    size_t start = 0;
    while (start < text.size()) {
        // Each piece runs up to and including its '\n', or to the end of the text for the last
        // one. With an indent of two spaces, "a\r\n\r\nb" becomes "  a\r\n\r\n  b\n".
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string line = text.substr(start, end - start);
        // A line of nothing but line-end characters gets no indent, which would only be trailing
        // spaces.
        const bool blank = line.find_first_not_of("\r\n") == std::string::npos;
        out += (blank ? "" : indent) + line;
        start = end;
    }
    // Text that follows must start on a new line, so a missing last line end is added. Empty text
    // stays empty.
    if (!out.empty() && out.back() != '\n')
        out += '\n';
    return out;
}

// The program's English, folded into lines of about width columns.
std::string wrapped(const std::string& text, const std::string& indent, size_t width = 92) {
    // Reading by words drops the text's own line breaks and runs of spaces.
    std::istringstream words(text);
    std::string out, line, word;
    while (words >> word) {
        // The 1 is the space before the word. With width 20, an indent of 4 and a line of 10, a
        // word of 5 just fits and one of 6 starts a new line. A word too long for any line is not
        // split but stands on a line alone. Lengths are in bytes, which equal columns only for
        // plain ASCII.
        if (!line.empty() && indent.size() + line.size() + 1 + word.size() > width) {
            out += indent + line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    if (!line.empty())
        out += indent + line + "\n";
    return out;
}

// An empty key asks for the text of the section itself. A setting without English help gives an
// empty string, so that only the plug-in's own description is shown.
std::string englishText(const std::string& section, const std::string& key,
                        const std::string& indent) {
    const SettingHelp* help = englishHelp(section, key);
    if (help == nullptr)
        return "";
    return wrapped(std::string(help->name) + ": " + help->description, indent);
}

// Both descriptions, in the order the user reads best.
std::string descriptions(const std::string& english, const std::string& own,
                         const std::string& indent, Language first) {
    // Each part is either empty or ends in a line end, which is why the two can be joined in
    // either order with nothing between them.
    const std::string theirs = own.empty() ? "" : indented(own, indent);
    return first == Language::English ? english + theirs : theirs + english;
}

// The text kept for exactly this spelling, converted to and from the store's UTF-16. No value at
// all and a kept empty string are different results, and callers depend on the difference.
std::optional<std::string> keptText(PluginHost& host, const std::string& section,
                                    const std::string& key) {
    const auto text = host.store()->text(ruxhost::toUtf16(section), ruxhost::toUtf16(key));
    if (!text)
        return std::nullopt;
    return ruxhost::toUtf8(*text);
}

// The value in use for a key, along with whether it came from the file and whether it is allowed;
// these can be asked without comparing texts again.
StoredValue valueOf(PluginHost& host, const SettingKey& key) {
    return storedValue(key, keptText(host, key.section, key.key));
}

// Names are matched as typed first, then ignoring case; the plug-in's spelling is what is
// used afterwards, as it compares names exactly.
std::optional<SettingKey> findKey(PluginHost& host, const std::string& section,
                                  const std::string& key) {
    const auto sections = host.settings();
    // The passes are the outer loop so that an exact match anywhere beats one that only ignores
    // case. With keys "Volume" and "volume" in that order, typing "volume" finds the second; with
    // a single pass ignoring case the first would win.
    for (int pass = 0; pass < 2; ++pass)
        for (const SettingSection& s : sections)
            for (const SettingKey& k : s.keys) {
                const bool match = pass == 0 ? k.section == section && k.key == key
                                             : lowerAscii(k.section) == lowerAscii(section) &&
                                                   lowerAscii(k.key) == lowerAscii(key);
                if (match)
                    return k;
            }
    return std::nullopt;
}

// As findKey, for callers that cannot go on without the key. The message repeats the names as they
// were typed.
SettingKey requireKey(PluginHost& host, const std::string& section, const std::string& key) {
    auto found = findKey(host, section, key);
    if (!found)
        throw Error("the plug-in has no setting " + section + " " + key +
                    " (see 'ruxplay settings')");
    return *found;
}

// Used after a change that may affect the extensions, so it asks the host for the module's
// information itself instead of taking a view its caller fetched earlier.
void printExtensions(PluginHost& host) {
    const ModuleView view = host.moduleInfo();
    std::cout << "file types taken now:";
    for (const std::string& ext : view.extensions)
        std::cout << " " << ext;
    std::cout << (view.extensions.empty() ? " none" : "") << "\n";
}

// Applies edit to the settings file under its lock and brings the store up to what the file
// holds afterwards.
void change(PluginHost& host, const std::function<void(IniText&)>& edit) {
    std::string error;
    IniText now;
    // On failure the store is left as it was, since it is filled only from text that updateIni has
    // handed back.
    if (!updateIni(host.settingsPath(), edit, &now, &error))
        throw Error(error);
    fillStore(now, *host.store());
}

// The plug-in's section named (as typed, then ignoring case), or with inFile one the file
// holds.
std::optional<std::string> findSection(PluginHost& host, const std::string& section, bool inFile) {
    // The plug-in's names go in ahead of the file's, so within a pass its spelling wins. If the
    // plug-in has "General" and the file "general", typing "GENERAL" gives "General", but typing
    // "general" matches the file's exactly. A file section is listed once for each of its values,
    // which does no harm as the first match returns.
    std::vector<std::string> names;
    for (const SettingSection& s : host.settings())
        names.push_back(s.name);
    if (inFile)
        for (const auto& entry : host.store()->entries())
            names.push_back(ruxhost::toUtf8(entry.first.first));
    for (int pass = 0; pass < 2; ++pass)
        for (const std::string& name : names)
            if (pass == 0 ? name == section : lowerAscii(name) == lowerAscii(section))
                return name;
    return std::nullopt;
}

// As findSection, but a section that is not there ends the command. inFile is passed on unchanged.
std::string requireSection(PluginHost& host, const std::string& section, bool inFile) {
    auto found = findSection(host, section, inFile);
    if (!found)
        throw Error("the plug-in has no settings section " + section + " (see 'ruxplay settings')");
    return *found;
}

std::string originOf(PluginHost& host, const StoredValue& value) {
    return value.fromFile ? "file:" + host.settingsPath() : "default";
}

} // namespace

// Takes just the two codes, in upper or lower case: "JA" is Japanese, but a locale such as "ja_JP"
// gives no value, and the caller decides what that means.
std::optional<Language> parseLanguage(const std::string& text) {
    const std::string t = lowerAscii(text);
    if (t == "en")
        return Language::English;
    if (t == "ja")
        return Language::Japanese;
    return std::nullopt;
}

// The first of the three variables that is set and not empty decides alone. LC_ALL=C gives English
// even with LANG=ja_JP.UTF-8, while an empty LC_ALL lets LANG choose Japanese. The rfind from
// position 0 is a test for the prefix "ja".
Language languageFromLocale() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] != 0)
            return std::string(value).rfind("ja", 0) == 0 ? Language::Japanese : Language::English;
    }
    return Language::English;
}

int runSettingsList(PluginHost& host, Language first) {
    const ModuleView view = host.moduleInfo();
    const auto sections = host.settings();
    std::cout << view.description << "\n"
              << "settings file: " << host.settingsPath() << "\n"
              << "file types taken now: ";
    for (size_t i = 0; i < view.extensions.size(); ++i)
        std::cout << (i == 0 ? "" : " ") << view.extensions[i];
    std::cout << (view.extensions.empty() ? "none" : "") << "\n";
    if (sections.empty()) {
        std::cout << "\nThe plug-in registers no settings.\n";
        return kExitOk;
    }
    for (const SettingSection& section : sections) {
        std::cout << "\n[" << section.name << "]"
                  << (section.displayName.empty() ? "" : "  " + section.displayName) << "\n"
                  << descriptions(englishText(section.name, "", "  "), section.description, "  ",
                                  first);
        for (const SettingKey& key : section.keys) {
            const StoredValue value = valueOf(host, key);
            // Stays empty when the file's value is in use as it stands. A value that is not
            // allowed is quoted from the file, because value.used already holds its replacement.
            std::string source;
            if (!value.fromFile)
                source = "  (default)";
            else if (!value.allowed)
                source = "  (the file's '" + *keptText(host, key.section, key.key) +
                         "' is not allowed; this is used instead)";
            std::cout << "\n  " << key.key
                      << (key.displayName.empty() ? "" : "  " + key.displayName) << "  ("
                      << settingTypeName(key.type) << ")\n"
                      << "    value    " << describeValue(key, value.used) << source << "\n"
                      << "    default  "
                      << (key.hasDefault ? describeValue(key, key.defaultValue) : "none") << "\n";
            // One bound is enough for the line; the missing side stays blank, so a minimum of 0
            // alone prints "0 to ".
            if (key.hasMinimum || key.hasMaximum)
                std::cout << "    range    " << (key.hasMinimum ? key.minimum : "") << " to "
                          << (key.hasMaximum ? key.maximum : "") << "\n";
            // The choices are padded to the longest one so that their labels line up: "0" beside
            // "10" gets one space.
            size_t width = 0;
            for (const std::string& choice : key.choices)
                width = std::max(width, choice.size());
            for (size_t i = 0; i < key.choices.size(); ++i) {
                std::string choice = key.choices[i];
                choice.resize(width, ' ');
                // Only the first choice carries the heading; the blanks before the others are just
                // as wide. There may be fewer labels than choices, hence the bounds check.
                std::cout << (i == 0 ? "    choices  " : "             ") << choice
                          << (i < key.labels.size() ? "  " + key.labels[i] : "") << "\n";
            }
            std::cout << descriptions(englishText(key.section, key.key, "    "), key.description,
                                      "    ", first);
        }
    }
    return kExitOk;
}

// Stores one value by way of the plug-in, in a fixed order: check the value, apply it, confirm
// that it was kept, confirm that it was saved. Success is printed only after all four.
int runSettingsSet(PluginHost& host, const std::string& section, const std::string& key,
                   const std::string& value) {
    const SettingKey found = requireKey(host, section, key);
    std::string error;
    // A value that is refused stops here, before the plug-in has seen it, so nothing changes. A
    // good one comes back as text, integer and number, all of which ApplyConfig is given.
    const auto checked = checkSettingValue(found, value, &error);
    if (!checked)
        throw Error(error);
    const std::u16string s16 = ruxhost::toUtf16(found.section);
    const std::u16string k16 = ruxhost::toUtf16(found.key);
    const std::u16string v16 = ruxhost::toUtf16(checked->text);
    const uint32_t refresh = host.module()->ApplyConfig(s16.c_str(), k16.c_str(), checked->integer,
                                                        checked->number, v16.c_str());
    // ApplyConfig's result only tells what needs refreshing, so whether it took the value is found
    // by reading the store back. The text must be the same to the character.
    const auto kept = host.store()->text(s16, k16);
    if (!kept || *kept != v16)
        throw Error("the plug-in did not store " + found.section + " " + found.key);
    // Being in the store does not prove that the value reached the file, so saving is checked
    // separately, before the message below says so.
    if (!host.settingsSaved())
        throw Error(host.settingsError());
    std::cout << found.section << " " << found.key << " = " << describeValue(found, checked->text)
              << "  (saved in " << host.settingsPath() << ")\n";
    // Other refresh results print nothing further.
    if (refresh == rux::kRefreshExtensions)
        printExtensions(host);
    else if (refresh == rux::kRefreshGeneral)
        std::cout << "applies to every file opened from now on\n";
    return kExitOk;
}

int runSettingsGet(PluginHost& host, const std::string& section, const std::string& key,
                   bool showOrigin) {
    // Prints the bare value in use, not the described form that the list shows. With showOrigin
    // the line starts with "default" or "file:" and the path, then a tab.
    auto print = [&](const SettingKey& k, const std::string& name) {
        const StoredValue value = valueOf(host, k);
        if (showOrigin)
            std::cout << originOf(host, value) << "\t";
        std::cout << name << value.used << "\n";
    };
    if (!key.empty()) {
        print(requireKey(host, section, key), "");
        return kExitOk;
    }
    // Only the plug-in's own sections count here. The name comes back in the plug-in's spelling,
    // so the plain comparison below is enough.
    const std::string name = requireSection(host, section, false);
    for (const SettingSection& s : host.settings())
        if (s.name == name)
            for (const SettingKey& k : s.keys)
                print(k, k.key + " = ");
    return kExitOk;
}

namespace {

// Every value kept goes.
int resetAll(PluginHost& host, const std::string& path) {
    ruxhost::HostStore& store = *host.store();
    const auto entries = store.entries();
    if (entries.empty()) {
        std::cout << "no values are kept in " << path
                  << ": every setting is at the plug-in's default\n";
        return kExitOk;
    }
    bool extensions = false;
    // Looked up before the change, because afterwards the store no longer tells whether SupportExt
    // had values.
    for (const auto& entry : entries)
        extensions = extensions || ruxhost::toUtf8(entry.first.first) == "SupportExt";
    size_t removed = 0;
    // The count comes from the edit and not from the store's entries, as the file is read again
    // under its lock and may hold something else by then.
    change(host, [&removed](IniText& text) { removed = text.eraseAll(); });
    std::cout << "removed " << removed << (removed == 1 ? " value" : " values") << " from " << path
              << ": every setting is at the plug-in's default\n";
    if (extensions)
        printExtensions(host);
    return kExitOk;
}

// A section's values go.
int resetSection(PluginHost& host, const std::string& path, const std::string& section) {
    ruxhost::HostStore& store = *host.store();
    // A section the plug-in does not have can go as well.
    const std::string name = requireSection(host, section, true);
    size_t removed = 0;
    // If the store has nothing for this section the file is not touched and removed stays 0. An
    // edit that finds nothing ends in the same message.
    const auto& entries = store.entries();
    if (std::any_of(entries.begin(), entries.end(), [&name](const auto& entry) {
            return ruxhost::toUtf8(entry.first.first) == name;
        }))
        change(host, [&](IniText& text) { removed = text.eraseSection(name); });
    if (removed == 0)
        std::cout << "no values of [" << name << "] are kept in " << path
                  << ": its settings are at the plug-in's default\n";
    else
        std::cout << "removed " << removed << (removed == 1 ? " value" : " values") << " of ["
                  << name << "] from " << path << ": its settings are at the plug-in's default\n";
    if (name == "SupportExt")
        printExtensions(host);
    return kExitOk;
}

// One key's value goes.
int resetKey(PluginHost& host, const std::string& path, const std::string& section,
             const std::string& key) {
    ruxhost::HostStore& store = *host.store();
    // A line for a key the plug-in does not have can go as well, matched as keys are.
    const auto found = findKey(host, section, key);
    std::string s = found ? found->section : section;
    std::string k = found ? found->key : key;
    // Reached only when the plug-in lacks the key and the file has no line spelled as typed. The
    // file's own spelling is then taken over, since the erase below goes by the exact names.
    if (!found && !keptText(host, s, k))
        for (const auto& entry : store.entries())
            if (lowerAscii(ruxhost::toUtf8(entry.first.first)) == lowerAscii(section) &&
                lowerAscii(ruxhost::toUtf8(entry.first.second)) == lowerAscii(key)) {
                s = ruxhost::toUtf8(entry.first.first);
                k = ruxhost::toUtf8(entry.first.second);
            }
    // Looked up again because s and k may have changed above.
    const bool kept = keptText(host, s, k).has_value();
    // findKey has already failed for these names, so this call is made for its error: it throws
    // and does not return.
    if (!found && !kept)
        requireKey(host, section, key);
    // Worded before the change, as both endings below use it. Only a key the plug-in has can fall
    // back to a default.
    const std::string now =
        found ? "the plug-in's default " + describeValue(*found, found->defaultValue) + " applies"
              : "it was not a setting of the plug-in";
    if (!kept) {
        std::cout << s << " " << k << " is not kept in " << path << ": " << now << "\n";
        return kExitOk;
    }
    change(host, [&](IniText& text) { text.erase(s, k); });
    std::cout << s << " " << k << " removed from " << path << ": " << now << "\n";
    if (s == "SupportExt")
        printExtensions(host);
    return kExitOk;
}

} // namespace

int runSettingsReset(PluginHost& host, const std::string& section, const std::string& key) {
    const std::string& path = host.settingsPath();
    // What a file that cannot be read holds is not known, so "nothing is kept" would be a
    // guess; the change itself reads the file again under its lock.
    if (const SettingsFileRead read = readSettingsFile(path); !read.error.empty())
        throw Error("cannot read the settings: " + read.error + "; nothing was changed");
    // What is left empty sets the scope: both names for everything, the key alone for one section.
    // An empty section with a key goes on to resetKey, which can match a line kept without a
    // section.
    if (section.empty() && key.empty())
        return resetAll(host, path);
    if (key.empty())
        return resetSection(host, path, section);
    return resetKey(host, path, section, key);
}

// Warns in two sweeps: first over the plug-in's keys for kept values it does not allow, then over
// the kept entries for names it does not have. Nothing is changed, and each problem is one call of
// warn.
void reportStoredValues(PluginHost& host, const std::function<void(const std::string&)>& warn) {
    const auto sections = host.settings();
    const std::string& path = host.settingsPath();
    // Compares exactly, as the plug-in does. A line "volume" for a key "Volume" is therefore
    // reported as having no effect, although the reset command would find it.
    auto known = [&sections](const std::string& section, const std::string& key) {
        for (const SettingSection& s : sections)
            for (const SettingKey& k : s.keys)
                if (k.section == section && k.key == key)
                    return true;
        return false;
    };
    for (const SettingSection& s : sections)
        for (const SettingKey& k : s.keys) {
            const auto kept = keptText(host, k.section, k.key);
            const StoredValue value = storedValue(k, kept);
            // A key with no kept value must count as allowed, because *kept is read below without
            // a check of its own.
            if (value.allowed)
                continue;
            warn(path + ": " + k.section + " " + k.key + " = " + *kept + " is not " +
                 allowedValues(k) + "; the plug-in uses " + describeValue(k, value.used) +
                 (value.used == k.defaultValue ? ", its default," : "") + " instead");
        }
    for (const auto& entry : host.store()->entries()) {
        const std::string section = ruxhost::toUtf8(entry.first.first);
        const std::string key = ruxhost::toUtf8(entry.first.second);
        if (!known(section, key))
            warn(path + ": " + (section.empty() ? key : section + " " + key) +
                 " is not a setting of the plug-in; it has no effect");
    }
}

// Explains why --rate does not take effect, or returns an empty string when there is nothing to
// explain. A requested rate of 0 stands for no request.
std::string sampleRateNote(const std::string& usedSampleRate, uint32_t requested) {
    if (requested == 0)
        return "";
    char* end = nullptr;
    const long long value = std::strtoll(usedSampleRate.c_str(), &end, 10);
    // Only a whole negative number overrides --rate, and its size is the rate. With 44100
    // requested, "-48000" gives the note and names 48000 Hz; "-44100" agrees with the request and
    // "48000" is not negative, so both give nothing. Text without digits or with something after
    // them is passed over too.
    if (end == usedSampleRate.c_str() || *end != 0 || value >= 0 || -value == requested)
        return "";
    return "--rate " + std::to_string(requested) + " is overridden by the setting General " +
           "SampleRate = " + usedSampleRate + ": playing at " + std::to_string(-value) +
           " Hz ('ruxplay settings reset General SampleRate' lets --rate choose)";
}

// Passes on the value in use and not the file's text, so a stored rate that is not allowed is
// judged by what replaces it. A plug-in without this setting gives no note.
std::string sampleRateNote(PluginHost& host, uint32_t requested) {
    for (const SettingSection& s : host.settings())
        for (const SettingKey& k : s.keys)
            if (k.section == "General" && k.key == "SampleRate")
                return sampleRateNote(valueOf(host, k).used, requested);
    return "";
}

} // namespace ruxplay
