/*
 * Checks text typed for a setting by the setting's type and returns it in three forms: the text to
 * hand on, a number and an integer. A refused value yields nullopt and a sentence in error, which
 * must point to a string and is left alone on success. Going the other way, describeValue adds a
 * readable label to a stored value. Both rely on one strict number parser.
 */
#include "SettingValue.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "Text.h"

namespace ruxplay {

namespace {

// Strips spaces and tabs only; text made of nothing else becomes empty.
std::string trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return "";
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// A whole text that is one finite number.
std::optional<double> number(const std::string& text) {
    const std::string t = trim(text);
    if (t.empty())
        return std::nullopt;
    // strtod does not reset errno on success, so an old ERANGE would otherwise refuse a good
    // number.
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(t.c_str(), &end);
    // The end test refuses "12abc", ERANGE refuses "1e999", and isfinite refuses "inf" and "nan",
    // which strtod itself accepts.
    if (end != t.c_str() + t.size() || errno == ERANGE || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::string choiceList(const SettingKey& key) {
    std::string list;
    for (size_t i = 0; i < key.choices.size(); ++i) {
        if (i != 0)
            list += ", ";
        list += key.choices[i];
    }
    return list;
}

} // namespace

std::string settingTypeName(int32_t type) {
    switch (type) {
    case rux::kKeySwitch:
        return "switch";
    case rux::kKeyChoice:
        return "choice";
    case rux::kKeyFloat:
        return "number";
    default:
        return "type " + std::to_string(type);
    }
}

std::optional<CheckedValue> checkSettingValue(const SettingKey& key, const std::string& value,
                                              std::string* error) {
    const std::string name = key.section + " " + key.key;
    const std::string given = trim(value);
    CheckedValue out;
    switch (key.type) {
    case rux::kKeySwitch: {
        // The words are matched in any letter case, but only "1" or "0" is passed on. For off,
        // integer keeps its initial 0.
        const std::string v = lowerAscii(given);
        if (v == "1" || v == "on" || v == "true" || v == "yes") {
            out.text = "1";
            out.integer = 1;
        } else if (v == "0" || v == "off" || v == "false" || v == "no") {
            out.text = "0";
        } else {
            *error = name + " is a switch: give 1 or 0 (on/off), not '" + value + "'";
            return std::nullopt;
        }
        out.number = static_cast<double>(out.integer);
        return out;
    }
    case rux::kKeyChoice: {
        // A choice must match exactly, its label in any letter case. With choice 48000 labelled
        // 48000Hz, typing "48000hz" gives the text "48000" and the number 48000. The list of
        // labels may be shorter than that of choices.
        for (size_t i = 0; i < key.choices.size(); ++i) {
            const bool byLabel =
                i < key.labels.size() && lowerAscii(key.labels[i]) == lowerAscii(given);
            if (key.choices[i] == given || byLabel) {
                out.text = key.choices[i];
                // Choices that are not numbers are valid too and get 0 here; the text tells them
                // apart.
                out.number = number(out.text).value_or(0);
                out.integer = static_cast<int64_t>(out.number);
                return out;
            }
        }
        *error = name + " must be one of " + choiceList(key) + ", not '" + value + "'";
        return std::nullopt;
    }
    case rux::kKeyFloat: {
        const auto v = number(given);
        // A bound that does not parse as a number counts as no bound.
        const auto low = key.hasMinimum ? number(key.minimum) : std::nullopt;
        const auto high = key.hasMaximum ? number(key.maximum) : std::nullopt;
        std::string range;
        if (low && high)
            range = " from " + key.minimum + " to " + key.maximum;
        else if (low)
            range = " of at least " + key.minimum;
        else if (high)
            range = " of at most " + key.maximum;
        // Both bounds are inclusive: with 0 to 1, "1" passes and "1.5" is refused.
        if (!v || (low && *v < *low) || (high && *v > *high)) {
            *error = name + " must be a number" + range + ", not '" + value + "'";
            return std::nullopt;
        }
        out.text = given;
        out.number = *v;
        // Truncated toward zero, so 0.5 gives 0; number keeps the fraction.
        out.integer = static_cast<int64_t>(*v);
        return out;
    }
    default:
        // A kind of row this program does not know: the plug-in has the last word.
        out.text = value;
        // Any text is accepted and kept untrimmed, with 0 as its number if it is not one.
        out.number = number(value).value_or(0);
        out.integer = static_cast<int64_t>(out.number);
        return out;
    }
}

std::string describeValue(const SettingKey& key, const std::string& value) {
    if (key.type == rux::kKeySwitch) {
        const auto v = number(value);
        // A switch value that is not a number falls through and is shown as it is.
        if (v)
            return value + (*v != 0 ? " (on)" : " (off)");
    }
    // The label is added only where it differs from the value, so nothing is shown twice.
    if (key.type == rux::kKeyChoice)
        for (size_t i = 0; i < key.choices.size() && i < key.labels.size(); ++i)
            if (key.choices[i] == value && key.labels[i] != value)
                return value + " (" + key.labels[i] + ")";
    return value;
}

} // namespace ruxplay
