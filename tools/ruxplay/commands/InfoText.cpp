/*
 * Lays out what is known about a music file as plain text, returned as one string and printed
 * nowhere here. infoText writes the lines about the file as a whole and the tags its songs share,
 * then goes through the rows: a block for each song when they are few, a table when they are many.
 * Both layouts compute a row's PlayPlan afresh from the song's times and the row's own play
 * options, so the plan is the one source for how long a song plays and why. The block words that
 * plan as a sentence, the table as a short phrase.
 */
#include <algorithm>
#include <sstream>

#include "audio/Loudness.h"
#include "commands/InfoFile.h"
#include "text/Text.h"

namespace ruxplay {

namespace {

// Puts the total playing time first and its reason in brackets after it. playlistLength changes
// only the wording of a fixed length, not the time shown.
std::string describePlan(const PlayPlan& plan, const SongTimes& times, const PlayOptions& o,
                         bool playlistLength = false) {
    const std::string fade = formatTime(plan.fadeLength) + " fade";
    switch (plan.rule) {
    case PlayRule::Looping:
        // The intro is what the duration holds besides one loop: a duration of 60 s with a loop of
        // 40 s reads as an intro of 20 s. A loop longer than the duration gives an intro of 0
        // instead of a negative time.
        return formatTime(plan.end()) + " (intro " +
               formatTime(std::max<Ticks>(0, times.duration - times.loop)) + " + " +
               std::to_string(o.loops) + " x loop " + formatTime(times.loop) + ", then a " + fade +
               ")";
    case PlayRule::Once:
        if (plan.decoderFades)
            return formatTime(plan.end()) + " (to its end: " + formatTime(plan.fadeStart) +
                   ", then the file's " + fade + ")";
        return formatTime(plan.end()) + " (to its end, no fade)";
    case PlayRule::Unknown:
        return formatTime(plan.end()) + " (length unknown: " + formatTime(plan.fadeStart) +
               ", then a " + fade + ")";
    case PlayRule::Fixed:
        // A fixed length without a fade drops the fade clause, so "0 s fade" is not claimed.
        return formatTime(plan.end()) +
               (playlistLength ? " (as the playlist gives" : " (as asked") +
               (plan.fadeLength > 0 ? ", ending in a " + fade : std::string()) + ")";
    case PlayRule::Endless:
        return "until stopped";
    }
    return "";
}

void textTags(std::ostream& out, const Tags& tags, const char* indent) {
    for (const auto& [name, value] : tags) {
        std::string label = name;
        // The label is padded to 10 characters and, through the max, never cut: "title" gets five
        // blanks, while a name of 12 stays whole and pushes its value two columns to the right.
        label.resize(std::max<size_t>(label.size(), 10), ' ');
        out << indent << label << " " << value << "\n";
    }
}

// A length of 0 is no length: the plan treats it as unknown, and so is it shown.
std::string formatLength(Ticks ticks) {
    return ticks <= 0 ? std::string("unknown") : formatTime(ticks);
}

std::string loudnessText(const InfoRow& row) {
    return formatLufs(row.lufs) + ", true peak " + formatDbtp(row.peak) +
           (row.clipped > 0 ? ", " + std::to_string(row.clipped) + " samples clipped by libgme"
                            : std::string());
}

// Beyond this many songs a file's songs are a table, one line each.
constexpr size_t kSongBlocks = 8;

// The longest fixed phrase here, "to its end + file's fade", has 24 characters, which is the width
// textTable gives this column. A longer one would shift the columns after it in its row.
std::string planShort(const PlayPlan& plan, const PlayOptions& o, bool playlistLength) {
    switch (plan.rule) {
    case PlayRule::Looping:
        return std::to_string(o.loops) + " loops + fade";
    case PlayRule::Once:
        return plan.decoderFades ? "to its end + file's fade" : "to its end";
    case PlayRule::Unknown:
        return "length unknown + fade";
    case PlayRule::Fixed:
        return playlistLength ? "the playlist's length" : "as asked";
    case PlayRule::Endless:
        return "until stopped";
    }
    return "";
}

// Fills text with blanks up to width, before it when right is set: "7" at width 4 becomes "   7".
// Text already that wide comes back whole. The width is counted in bytes, so a multi-byte
// character takes more than one.
std::string padded(std::string text, size_t width, bool right = false) {
    if (text.size() < width)
        text.insert(right ? 0 : text.size(), width - text.size(), ' ');
    return text;
}

void textTable(std::ostream& out, const std::vector<InfoRow>& rows, const Tags& shared,
               uint32_t rate, const PlayOptions& asked) {
    // One numbered row is enough for the track column; rows without a number then get a blank
    // cell, which keeps the columns in line.
    const bool tracks =
        std::any_of(rows.begin(), rows.end(), [](const InfoRow& r) { return r.track.number > 0; });
    // The first row decides for the whole table, so the loudness columns rely on the rows being
    // measured all or none.
    const bool loudness = !rows.empty() && rows.front().measured;
    // Each heading but the last is as wide as its cell below plus the two blanks between cells:
    // "duration" takes 11 characters for a cell of 9. Change a width in both places.
    out << "  " << (tracks ? "track  " : "") << "song  duration   loop       fade       plays      "
        << "how                       " << (loudness ? "loudness     peak        clipped  " : "")
        << "title\n";
    for (const InfoRow& row : rows) {
        const SongInfo& info = row.info;
        const PlayPlan plan = planPlay(info.times, row.play);
        out << "  ";
        if (tracks)
            out << padded(row.track.number > 0 ? std::to_string(row.track.number) : "", 5, true)
                << "  ";
        // A length in the row's options that the command did not ask for is credited to the
        // playlist; that is what the last argument of planShort tests.
        std::string line = padded(std::to_string(info.number), 4, true) + "  " +
                           padded(formatLength(info.times.duration), 9) + "  " +
                           padded(formatTime(info.times.loop), 9) + "  " +
                           padded(formatTime(info.times.fade), 9) + "  " +
                           padded(plan.endless() ? "-" : formatTime(plan.end()), 9) + "  " +
                           padded(planShort(plan, row.play, row.play.length && !asked.length), 24);
        if (loudness)
            line += "  " + padded(formatLufs(row.lufs), 11) + "  " +
                    padded(formatDbtp(row.peak), 10) + "  " +
                    padded(std::to_string(row.clipped), 7, true);
        std::string own;
        // The title stands bare because the column is headed by it; other tags carry their name,
        // as in "Boss  artist: X".
        for (const auto& [name, value] : ownTags(info, shared))
            own += (own.empty() ? "" : "  ") + (name == "title" ? value : name + ": " + value);
        if (beyondLibgme(plan, rate))
            own += (own.empty() ? "" : "  ") +
                   std::string("(longer than libgme can play: at most ") +
                   formatTime(longestPlay(rate)) + ")";
        line += "  " + own;
        // A row without tags of its own would otherwise end in the padding of its last cell.
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        out << line << "\n";
    }
}

} // namespace

// asked holds the options as the command gave them. It is used only to tell where a row's length
// came from; the plans use row.play.
std::string infoText(const InfoFile& file, const PlayOptions& asked) {
    std::ostringstream text;
    text << file.path << "\n"
         << "  type       " << file.kind.type << "\n";
    if (file.switchedOff) {
        const std::string& command = file.switchCommand;
        text << "  note       "
             << (file.kind.extension.empty() ? std::string("this type")
                                             : file.kind.extension + " files")
             << " are off in the settings: folder scans skip them"
             << (command.empty() ? std::string() : " (" + command + " turns them on)") << "\n";
    }
    if (!file.chips.empty())
        text << "  note       " << file.chips << "\n";
    text << "  songs      " << file.songs << "\n"
         << "  rate       " << file.rate << " Hz\n";
    if (!file.sidecar.empty())
        text << "  playlist   " << file.sidecar << " (" << file.rows.size() << " of " << file.songs
             << " songs, in its order; --no-playlist ignores it)\n";
    textTags(text, file.shared, "  ");
    // The rows shown are counted, not the songs in the file: 3 rows out of 40 songs still get
    // blocks. 8 rows are blocks, 9 are a table.
    if (file.rows.size() > kSongBlocks) {
        textTable(text, file.rows, file.shared, file.rate, asked);
    } else {
        for (const InfoRow& row : file.rows) {
            const SongInfo& info = row.info;
            const PlayPlan plan = planPlay(info.times, row.play);
            text << "  song " << info.number << "\n";
            if (row.track.number > 0)
                text << "    track      " << row.track.number << " of " << row.track.total << "\n";
            // Only the duration goes through formatLength: a loop or fade of 0 is printed as a
            // time, while a duration of 0 reads "unknown".
            text << "    duration   " << formatLength(info.times.duration) << "\n"
                 << "    loop       " << formatTime(info.times.loop) << "\n"
                 << "    fade       " << formatTime(info.times.fade) << "\n"
                 << "    plays      "
                 << describePlan(plan, info.times, row.play, row.play.length && !asked.length)
                 << (beyondLibgme(plan, file.rate)
                         ? "; longer than libgme can play at " + std::to_string(file.rate) +
                               " Hz (at most " + formatTime(longestPlay(file.rate)) + ")"
                         : std::string())
                 << "\n";
            if (row.measured)
                text << "    loudness   " << loudnessText(row) << "\n";
            textTags(text, ownTags(info, file.shared), "    ");
        }
    }
    return text.str();
}

} // namespace ruxplay
