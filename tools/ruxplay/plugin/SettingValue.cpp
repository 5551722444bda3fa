/*
 * Translates setting values between the text in the settings file, the value the plug-in makes of
 * it, and what a user types. Reading is lenient: a kept text that is not allowed still yields the
 * value in use, together with a mark. Checking new input is strict: it gives either a normalized
 * text with its numeric forms or a refusal. Both follow the key's type, and share the number
 * parser and number spelling, so a float comes out in the same form on either path.
 */
#include "plugin/SettingValue.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "HostStore.h"
#include "WideText.h"
#include "text/Text.h"

namespace ruxplay {

namespace {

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
    // strtod sets errno on a range error but does not clear it, so an older error would otherwise
    // refuse a good number.
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(t.c_str(), &end);
    // The end must be reached, so "90 Hz" is no number; "inf" and "nan" parse but fail the finite
    // test.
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

// The text starts with a space because it is joined to "a number". A bound that is not itself a
// number is left out of the message, just as the checks ignore it.
std::string rangeText(const SettingKey& key) {
    const bool low = key.hasMinimum && number(key.minimum);
    const bool high = key.hasMaximum && number(key.maximum);
    if (low && high)
        return " from " + key.minimum + " to " + key.maximum;
    if (low)
        return " of at least " + key.minimum;
    if (high)
        return " of at most " + key.maximum;
    return "";
}

} // namespace

std::string numberSpelling(double value) {
    if (value == 0)
        return "0.0"; // -0 too
    // Fixed notation can need over 300 characters for very large or very small doubles, so the
    // buffer has to be this big.
    char buf[400];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    std::string text = ec == std::errc() ? std::string(buf, end) : std::to_string(value);
    // to_chars writes 5 as "5"; this makes it "5.0", while 0.25 stays as it is. Infinity and NaN
    // get no ending.
    if (text.find('.') == std::string::npos && std::isfinite(value))
        text += ".0";
    return text;
}

std::string allowedValues(const SettingKey& key) {
    switch (key.type) {
    case rux::kKeySwitch:
        return "1 or 0 (on/off)";
    case rux::kKeyChoice:
        return "one of " + choiceList(key);
    case rux::kKeyFloat:
        return "a number" + rangeText(key);
    default:
        return "a value of type " + std::to_string(key.type);
    }
}

StoredValue storedValue(const SettingKey& key, const std::optional<std::string>& kept) {
    StoredValue out;
    // The default stands unless a branch below finds something better, so an unreadable switch or
    // choice falls back to it.
    out.used = key.defaultValue;
    if (!kept)
        return out;
    out.fromFile = true;
    const std::string& text = *kept;
    // What GetInt and GetFloat answer for the text: its leading number, or the default.
    const auto read = ruxhost::parseNumber(ruxhost::toUtf16(text));
    switch (key.type) {
    case rux::kKeySwitch: {
        // Only the exact texts "0" and "1" are allowed, yet other numbers still take effect: 2
        // counts as on, and 0.9 is cut to 0 and counts as off.
        out.allowed = text == "0" || text == "1";
        if (read && std::isfinite(*read))
            out.used = std::trunc(*read) != 0 ? "1" : "0";
        return out;
    }
    case rux::kKeyChoice: {
        for (const std::string& choice : key.choices)
            if (choice == text) {
                out.used = text;
                return out;
            }
        out.allowed = false;
        // The limit lies below the largest int64_t, about 9.22e18, because converting a double
        // beyond it is undefined.
        if (read && std::isfinite(*read) && std::fabs(*read) < 9e18) {
            // The fraction is dropped before the choices are compared: 44100.7 selects "44100" if
            // that is a choice, though the text stays marked as not allowed.
            const std::string whole = std::to_string(static_cast<int64_t>(*read));
            for (const std::string& choice : key.choices)
                if (choice == whole)
                    out.used = choice;
        }
        return out;
    }
    case rux::kKeyFloat: {
        // A missing or unreadable bound becomes an infinity, so the comparisons need no special
        // case.
        const double low = key.hasMinimum ? number(key.minimum).value_or(-HUGE_VAL) : -HUGE_VAL;
        const double high = key.hasMaximum ? number(key.maximum).value_or(HUGE_VAL) : HUGE_VAL;
        const auto whole = number(text);
        // The whole text must be a number for this. With a range of 0.0 to 1.0, "1.5" is not
        // allowed and the value used is the maximum's own text, "1.0".
        out.allowed = whole && *whole >= low && *whole <= high;
        if (out.allowed) {
            out.used = numberSpelling(*whole);
        } else if (read) {
            // Held to the range; a NaN compares with nothing and stays as read.
            if (*read < low)
                out.used = key.minimum;
            else if (*read > high)
                out.used = key.maximum;
            else
                out.used = numberSpelling(*read);
        }
        return out;
    }
    default:
        out.used = text;
        return out;
    }
}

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

namespace {

// The value as a refusal quotes it: a long one is cut, so that the message stays one line
// that can be read.
std::string quoted(const std::string& value) {
    constexpr size_t kShown = 40;
    if (value.size() <= kShown)
        return "'" + value + "'";
    size_t cut = kShown;
    // Bytes of the form 10xxxxxx continue a UTF-8 character. If a two-byte character fills bytes
    // 39 and 40, the cut moves back from 40 to 39 and leaves it out whole.
    while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80)
        --cut; // not inside a character
    return "'" + value.substr(0, cut) + "...' (" + std::to_string(value.size()) + " bytes)";
}

} // namespace

// error is written only on a refusal, and without a null test, so the caller must pass a valid
// pointer. Blanks around the value are ignored for the known types, but the message quotes it as
// given.
std::optional<CheckedValue> checkSettingValue(const SettingKey& key, const std::string& value,
                                              std::string* error) {
    const std::string name = key.section + " " + key.key;
    const std::string given = trim(value);
    CheckedValue out;
    switch (key.type) {
    case rux::kKeySwitch: {
        const std::string v = lowerAscii(given);
        if (v == "1" || v == "on" || v == "true" || v == "yes") {
            out.text = "1";
            out.integer = 1;
        } else if (v == "0" || v == "off" || v == "false" || v == "no") {
            out.text = "0";
        } else {
            *error = name + " is a switch: give 1 or 0 (on/off), not " + quoted(value);
            return std::nullopt;
        }
        out.number = static_cast<double>(out.integer);
        return out;
    }
    case rux::kKeyChoice: {
        for (size_t i = 0; i < key.choices.size(); ++i) {
            // There may be fewer labels than choices, so the index is tested first. A label
            // matches in any ASCII case, a choice value only exactly.
            const bool byLabel =
                i < key.labels.size() && lowerAscii(key.labels[i]) == lowerAscii(given);
            if (key.choices[i] == given || byLabel) {
                // The choice's value is what gets stored, even when the user typed its label.
                out.text = key.choices[i];
                out.number = number(out.text).value_or(0);
                out.integer = static_cast<int64_t>(out.number);
                return out;
            }
        }
        *error = name + " must be one of " + choiceList(key) + ", not " + quoted(value);
        return std::nullopt;
    }
    case rux::kKeyFloat: {
        const auto v = number(given);
        const auto low = key.hasMinimum ? number(key.minimum) : std::nullopt;
        const auto high = key.hasMaximum ? number(key.maximum) : std::nullopt;
        // A number out of range is refused here, not held to the range as storedValue does.
        if (!v || (low && *v < *low) || (high && *v > *high)) {
            *error = name + " must be a number" + rangeText(key) + ", not " + quoted(value);
            return std::nullopt;
        }
        // The text is respelled, so "1e3" is kept as "1000.0".
        out.text = numberSpelling(*v);
        out.number = *v;
        out.integer = static_cast<int64_t>(*v);
        return out;
    }
    default:
        // A kind of row this program does not know: the plug-in has the last word.
        out.text = value;
        // The text is passed on untrimmed; one that is not a number gets 0 as its numeric forms.
        out.number = number(value).value_or(0);
        out.integer = static_cast<int64_t>(out.number);
        return out;
    }
}

// Adds a reading aid only where it tells more: "1" for a switch becomes "1 (on)", and a choice
// gets its label unless the label equals the value. Anything else comes back unchanged.
std::string describeValue(const SettingKey& key, const std::string& value) {
    if (key.type == rux::kKeySwitch) {
        const auto v = number(value);
        if (v)
            return value + (*v != 0 ? " (on)" : " (off)");
    }
    if (key.type == rux::kKeyChoice)
        for (size_t i = 0; i < key.choices.size() && i < key.labels.size(); ++i)
            if (key.choices[i] == value && key.labels[i] != value)
                return value + " (" + key.labels[i] + ")";
    return value;
}

} // namespace ruxplay
