// The settings file as the lines the user sees: read as an INI file ([Section], Key = value,
// ; and # comments), and changed one line at a time, so that comments, blank lines, unknown
// keys and sections, line ends and long values stay exactly as they were.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace ruxplay {

class IniText {
public:
    struct Entry {
        std::string section, key, value;
        int line = 0; // from 1
    };

    // Every line is taken: a blank, a comment, a [section] header, a key = value (or key:
    // value) entry, or a line that is none of these. A value ends at a ';' that follows a
    // blank (an inline comment); blanks around names and values are not part of them. A
    // UTF-8 byte-order mark at the start is kept and skipped.
    explicit IniText(std::string text = "");

    const std::string& text() const { return text_; }
    // In file order; a key given twice in a section is read at its last line.
    const std::vector<Entry>& entries() const { return entries_; }
    // The first line that is neither blank, comment, header nor entry; 0 when none.
    int firstBadLine() const { return firstBad_; }

    // The key's last line gets value, in place; without one, a line is added after the
    // section's last entry, or the section is added at the end.
    void set(const std::string& section, const std::string& key, const std::string& value);
    // Removes the key's lines in section; returns how many there were.
    size_t erase(const std::string& section, const std::string& key);
    // Removes every entry of section (every entry at all when all is set); the headers and
    // comments stay.
    size_t eraseSection(const std::string& section);
    size_t eraseAll();

private:
    enum class Kind { Other, Section, Entry, Bad };
    struct Line {
        size_t begin = 0, end = 0; // in text_, the line end included
        Kind kind = Kind::Other;
        std::string section;                 // the section it belongs to (or names)
        size_t valueBegin = 0, valueEnd = 0; // in text_, for an entry
    };

    void parse();
    template <class Drop> size_t eraseWhere(Drop drop);
    std::string lineEnd() const;

    std::string text_;
    std::vector<Line> lines_;
    std::vector<Entry> entries_;
    int firstBad_ = 0;
};

} // namespace ruxplay
