/*
 * Edits INI text in place by keeping the raw bytes together with offsets into them. Parsing cuts
 * the text into lines and records an entry for each key line; setting and erasing use those
 * offsets to replace, insert or drop bytes, then parse again, because the old offsets no longer
 * fit the changed text. The entry list holds one item per entry line, in line order, and both
 * editing paths walk the two lists side by side on that rule.
 */
#include "plugin/IniText.h"

#include <cctype>
#include <cstring>

namespace ruxplay {

namespace {

constexpr const char* kByteOrderMark = "\xEF\xBB\xBF";

bool isBlank(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// The first of chars in text[from, to), or the start of an inline comment (a ';' after a
// blank), or to.
size_t findOrComment(const std::string& text, size_t from, size_t to, const char* chars) {
    bool afterBlank = false;
    for (size_t i = from; i < to; ++i) {
        const char c = text[i];
        // strchr also matches the terminating zero, so a NUL byte in the text is ruled out first.
        // Either case returns a position, so callers look at the character there to tell a wanted
        // one from a ';'.
        if ((c != 0 && chars != nullptr && std::strchr(chars, c) != nullptr) ||
            (afterBlank && c == ';'))
            return i;
        afterBlank = isBlank(c);
    }
    return to;
}

// Values are single lines.
std::string oneLine(std::string value) {
    for (char& c : value)
        if (c == '\n' || c == '\r')
            c = ' ';
    return value;
}

} // namespace

IniText::IniText(std::string text) : text_(std::move(text)) {
    parse();
}

void IniText::parse() {
    lines_.clear();
    entries_.clear();
    firstBad_ = 0;
    std::string section;
    int number = 0;
    for (size_t at = 0; at < text_.size();) {
        const size_t nl = text_.find('\n', at);
        Line line;
        line.begin = at;
        line.end = nl == std::string::npos ? text_.size() : nl + 1;
        at = line.end;
        ++number;
        size_t b = line.begin, e = line.end;
        if (number == 1 && text_.compare(b, 3, kByteOrderMark) == 0)
            b += 3;
        while (b < e && isBlank(text_[b]))
            ++b;
        // The line's own \n or \r\n counts as blank, so it is trimmed off here too.
        while (e > b && isBlank(text_[e - 1]))
            --e;
        if (b == e || text_[b] == ';' || text_[b] == '#') {
            line.kind = Kind::Other;
        } else if (text_[b] == '[') {
            const size_t close = findOrComment(text_, b + 1, e, "]");
            if (close < e && text_[close] == ']') {
                line.kind = Kind::Section;
                section = text_.substr(b + 1, close - b - 1);
            } else {
                // A broken header leaves section unchanged, so entries below it still belong to
                // the section before.
                line.kind = Kind::Bad;
            }
        } else {
            const size_t sep = findOrComment(text_, b, e, "=:");
            size_t keyEnd = sep;
            while (keyEnd > b && isBlank(text_[keyEnd - 1]))
                --keyEnd;
            if (sep == e || (text_[sep] != '=' && text_[sep] != ':') || keyEnd == b) {
                line.kind = Kind::Bad;
            } else {
                // "Bass = 90 ; low" has its separator at 5, its value from 7 and the comment at
                // 10; trimming back gives the end 9, so the value is "90".
                line.kind = Kind::Entry;
                size_t vb = sep + 1;
                while (vb < e && isBlank(text_[vb]))
                    ++vb;
                size_t ve = findOrComment(text_, vb, e, nullptr);
                while (ve > vb && isBlank(text_[ve - 1]))
                    --ve;
                line.valueBegin = vb;
                line.valueEnd = ve;
                entries_.push_back(
                    Entry{section, text_.substr(b, keyEnd - b), text_.substr(vb, ve - vb), number});
            }
        }
        if (line.kind == Kind::Bad && firstBad_ == 0)
            firstBad_ = number;
        line.section = section;
        lines_.push_back(line);
    }
}

std::string IniText::lineEnd() const {
    const size_t nl = text_.find('\n');
    return nl != std::string::npos && nl > 0 && text_[nl - 1] == '\r' ? "\r\n" : "\n";
}

void IniText::set(const std::string& section, const std::string& key, const std::string& value) {
    // A line break left in the value would split the entry in two at the next parse.
    const std::string text = oneLine(value);
    const Line* own = nullptr;   // the key's last line
    const Line* after = nullptr; // the section's last entry, else its last header
    bool sectionHasEntries = false;
    size_t i = 0;
    for (const Line& line : lines_) {
        if (line.kind == Kind::Entry) {
            const Entry& e = entries_[i++];
            if (e.section != section)
                continue;
            if (e.key == key)
                own = &line;
            after = &line;
            sectionHasEntries = true;
        } else if (line.kind == Kind::Section && line.section == section && !sectionHasEntries) {
            // A header counts only until the section has an entry, so a later, empty repeat of the
            // header does not draw the new key away from the others.
            after = &line;
        }
    }
    if (own != nullptr) {
        // Only the value's bytes change: setting 100 turns "Bass = 90 ; low" into "Bass = 100 ;
        // low". parse() rebuilds lines_, so own and after must not be used afterwards.
        text_.replace(own->valueBegin, own->valueEnd - own->valueBegin, text);
        parse();
        return;
    }
    const std::string le = lineEnd();
    const std::string entryLine = key + " = " + text + le;
    if (after != nullptr) {
        std::string insert = entryLine;
        // A last line without a line end needs one first, or the new entry would run on from it.
        if (after->end == text_.size() && text_.back() != '\n')
            insert = le + insert;
        text_.insert(after->end, insert);
    } else if (section.empty()) {
        // Entries without a section must stand before the first header, but behind the byte-order
        // mark.
        text_.insert(text_.compare(0, 3, kByteOrderMark) == 0 ? 3 : 0, entryLine);
    } else {
        if (!text_.empty() && text_.back() != '\n')
            text_ += le;
        // lines_ is still the list from before this edit and is empty for an empty text, so that
        // case is tested first.
        const bool blankBefore = text_.empty() || lines_.back().kind == Kind::Other;
        text_ += (blankBefore ? "" : le) + "[" + section + "]" + le + entryLine;
    }
    parse();
}

template <class Drop> size_t IniText::eraseWhere(Drop drop) {
    std::string kept;
    size_t removed = 0;
    size_t entry = 0;
    for (const Line& line : lines_) {
        // The index moves on only at entry lines, which keeps entries_ in step with lines_; drop
        // sees each entry once.
        if (line.kind == Kind::Entry && drop(entries_[entry++])) {
            ++removed;
            continue;
        }
        kept.append(text_, line.begin, line.end - line.begin);
    }
    if (removed > 0) {
        text_ = std::move(kept);
        parse();
    }
    return removed;
}

size_t IniText::erase(const std::string& section, const std::string& key) {
    return eraseWhere([&](const Entry& e) { return e.section == section && e.key == key; });
}

size_t IniText::eraseSection(const std::string& section) {
    return eraseWhere([&](const Entry& e) { return e.section == section; });
}

size_t IniText::eraseAll() {
    return eraseWhere([](const Entry&) { return true; });
}

} // namespace ruxplay
