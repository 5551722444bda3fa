/*
 * Turns the arguments into a flat list of entries and works out, for an entry, which songs to play
 * and with what title and times. buildQueue drives Builder, which walks folders, reads playlists
 * recursively and looks up sidecar playlists, noting what it leaves out instead of stopping.
 * entrySongs, trackPlace and applyEntry interpret an entry once its songs are known. QueueWalk
 * keeps the position while playing: entry names the file, arrive is told how many songs it has,
 * and played or skipFile moves on.
 */
#include "queue/Queue.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <random>
#include <set>

#include "content/FileKind.h"
#include "isolation/DecoderProcess.h"
#include "plugin/PluginHost.h"
#include "queue/Playlist.h"

namespace ruxplay {

namespace fs = std::filesystem;

// A part that is empty, not a number, outside 1 to 65535 or running backwards makes the whole text
// invalid: "1-3,,7" and "5-2" both give nullopt. "1-3,7" gives the spans 1 to 3 and 7 to 7.
std::optional<SongSpans> parseSongSpans(std::string_view text) {
    SongSpans spans;
    auto number = [](std::string_view s) -> std::optional<uint32_t> {
        while (!s.empty() && s.front() == ' ')
            s.remove_prefix(1);
        while (!s.empty() && s.back() == ' ')
            s.remove_suffix(1);
        if (s.empty() || s.size() > 5)
            return std::nullopt;
        uint32_t n = 0;
        for (char c : s) {
            if (!std::isdigit(static_cast<unsigned char>(c)))
                return std::nullopt;
            n = n * 10 + static_cast<uint32_t>(c - '0');
        }
        if (n == 0 || n > 65535)
            return std::nullopt;
        return n;
    };
    for (;;) {
        const size_t comma = text.find(',');
        const std::string_view part = text.substr(0, comma);
        const size_t dash = part.find('-');
        const auto first = number(part.substr(0, dash));
        const auto last = dash == std::string_view::npos ? first : number(part.substr(dash + 1));
        if (!first || !last || *last < *first)
            return std::nullopt;
        spans.push_back({*first, *last});
        if (comma == std::string_view::npos)
            return spans;
        text.remove_prefix(comma + 1);
    }
}

// Keeps the order of the spans and each song's first mention: "3,1-4" for a file of 3 songs gives
// 3, 1, 2 and adds 4 to past, which is not cleared first. The inner loop needs a span.last below
// the largest uint32_t, or n would wrap; parseSongSpans stops at 65535.
std::vector<uint32_t> songsIn(const SongSpans& spans, uint32_t count, std::vector<uint32_t>* past) {
    std::vector<uint32_t> songs;
    std::set<uint32_t> seen;
    for (const SongSpan& span : spans)
        for (uint32_t n = span.first; n <= span.last; ++n) {
            if (!seen.insert(n).second)
                continue;
            if (n <= count)
                songs.push_back(n);
            else if (past)
                past->push_back(n);
        }
    return songs;
}

// Takes the list by value because it sorts it and drops duplicates. Runs are then joined: 7, 1, 2,
// 3 becomes "1-3, 7".
std::string formatSongList(std::vector<uint32_t> songs) {
    std::sort(songs.begin(), songs.end());
    songs.erase(std::unique(songs.begin(), songs.end()), songs.end());
    std::string out;
    for (size_t i = 0; i < songs.size();) {
        size_t j = i;
        while (j + 1 < songs.size() && songs[j + 1] == songs[j] + 1)
            ++j;
        out += (out.empty() ? "" : ", ") + std::to_string(songs[i]);
        if (j > i)
            out += "-" + std::to_string(songs[j]);
        i = j + 1;
    }
    return out;
}

namespace {

char fold(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}
bool isDigit(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// <0, 0, >0 as a is before, level with or after b.
int naturalCompare(const std::string& a, const std::string& b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        // Digit runs are compared as numbers without converting them, so a run of any length
        // works: leading zeros are skipped, the longer rest is the greater number, and rests of
        // equal length compare digit by digit. "track2" comes before "track10" because one digit
        // is fewer than two; "07" and "7" are level.
        if (isDigit(a[i]) && isDigit(b[j])) {
            size_t ie = i, je = j;
            while (ie < a.size() && isDigit(a[ie]))
                ++ie;
            while (je < b.size() && isDigit(b[je]))
                ++je;
            size_t iz = i, jz = j; // past the leading zeros
            while (iz + 1 < ie && a[iz] == '0')
                ++iz;
            while (jz + 1 < je && b[jz] == '0')
                ++jz;
            if (ie - iz != je - jz)
                return ie - iz < je - jz ? -1 : 1;
            if (const int c = a.compare(iz, ie - iz, b, jz, je - jz); c != 0)
                return c;
            i = ie;
            j = je;
            continue;
        }
        const char x = fold(a[i]), y = fold(b[j]);
        if (x != y)
            return static_cast<unsigned char>(x) < static_cast<unsigned char>(y) ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size() || j < b.size())
        return i < a.size() ? 1 : -1;
    return 0;
}

std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> parts;
    for (const fs::path& p : fs::path(path))
        parts.push_back(p.string());
    return parts;
}

// A playlist's text, read without waiting for a FIFO's writer; false with *why otherwise.
bool readPlaylistText(const fs::path& file, std::string* text, std::string* why) {
    return readSmallFile(file.string(), kMostPlaylistBytes, text, why);
}

// Collects one Queue over several add calls and gives it up through take, after which the Builder
// is spent. Playlists call back into addFolder and addPlaylist for what they name. reading_ is the
// stack of playlists open at the moment; it stops cycles and limits the depth. extensions_ is a
// reference, so the caller's list must outlive the Builder.
class Builder {
public:
    Builder(const std::vector<std::string>& extensions, bool sidecars)
        : extensions_(extensions), sidecars_(sidecars) {}

    void add(const std::string& argument) {
        std::error_code ec;
        // The folder test comes first, so a folder named "x.m3u" is scanned, not read as a
        // playlist. A missing file without a playlist's ending still becomes an entry here,
        // whereas a playlist line naming a missing file is noted as a problem.
        if (fs::is_directory(argument, ec))
            addFolder(argument, "");
        else if (isPlaylistPath(argument))
            addPlaylist(argument, "");
        else
            addFile(argument, "", "");
    }

    Queue take() { return std::move(queue_); }
    size_t size() const { return queue_.entries.size(); }

private:
    void addFile(const std::string& path, const std::string& folder, const std::string& origin) {
        QueueEntry entry;
        entry.path = path;
        entry.outputFolder = folder;
        entry.origin = origin;
        if (sidecars_)
            attachSidecar(entry);
        queue_.entries.push_back(std::move(entry));
    }

    // The lines of the file's sidecar playlist that name it; a sidecar being read as a
    // playlist already gives its lines itself.
    void attachSidecar(QueueEntry& entry) {
        const std::string sidecar = sidecarOf(entry.path);
        if (sidecar.empty())
            return;
        std::error_code ec;
        fs::path canonical = fs::weakly_canonical(sidecar, ec);
        if (ec)
            canonical = sidecar;
        if (std::find(reading_.begin(), reading_.end(), canonical) != reading_.end())
            return;
        // A sidecar is read, and its problems noted, once however many files share it. An
        // unreadable or binary one is stored with no lines, so it is neither tried again nor
        // reported.
        auto cached = sidecarLines_.find(sidecar);
        if (cached == sidecarLines_.end()) {
            std::string text, why;
            ParsedPlaylist parsed;
            if (readPlaylistText(sidecar, &text, &why) && text.find('\0') == std::string::npos) {
                parsed = parsePlaylist(text);
                for (const auto& [line, problem] : parsed.problems)
                    queue_.problems.push_back(sidecar + ":" + std::to_string(line) + ": " +
                                              problem + "; left out");
            }
            cached = sidecarLines_.emplace(sidecar, std::move(parsed.entries)).first;
        }
        const fs::path folder = fs::path(sidecar).parent_path();
        for (const PlaylistEntry& line : cached->second) {
            // A line without a song does not say which one it describes. Dropping it here is also
            // what lets entrySongs read line.song without a check.
            if (!line.song)
                continue;
            // fs::equivalent compares the files themselves, so a line matches even when it spells
            // the path another way or goes through a link.
            const std::string named = resolve(folder, line.path, line.type.empty());
            if (!named.empty() && fs::equivalent(named, entry.path, ec))
                entry.sidecar.push_back(line);
        }
        if (!entry.sidecar.empty())
            entry.sidecarPath = sidecar;
    }

    // The types the plug-in takes now, told from the content as the plug-in would.
    void addFolder(const fs::path& root, const std::string& outputFolder) {
        std::vector<std::pair<std::string, fs::path>> found; // path, relative to root
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(
                 root, fs::directory_options::skip_permission_denied, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            // A separate error code: trouble with one file skips that file, while an error left in
            // ec would end the whole walk.
            std::error_code fileEc;
            if (!it->is_regular_file(fileEc))
                continue;
            const std::string path = it->path().string();
            const ContentKind kind = contentKind(path);
            if (std::find(extensions_.begin(), extensions_.end(), kind.extension) ==
                extensions_.end()) {
                if (kind.type != "unknown")
                    ++queue_.switchedOff[kind.extension];
                continue;
            }
            found.emplace_back(path, it->path().lexically_relative(root));
        }
        if (ec)
            queue_.problems.push_back(root.string() + ": " + ec.message());
        // Directories are listed in no particular order; sorting by the path below root gives the
        // queue a stable, natural one.
        std::sort(found.begin(), found.end(), [](const auto& x, const auto& y) {
            return naturalLess(x.second.string(), y.second.string());
        });
        for (const auto& [path, relative] : found)
            addFile(path, (fs::path(outputFolder) / relative.parent_path()).string(), "");
    }

    // The playlist's text, unless it is one being read already, nested too deep, unreadable or
    // binary (a problem noted then); its canonical path, to know it again, in *canonical.
    bool openPlaylist(const fs::path& file, const std::string& origin, fs::path* canonical,
                      std::string* content) {
        const std::string where = origin.empty() ? file.string() : origin;
        std::error_code ec;
        *canonical = fs::weakly_canonical(file, ec);
        if (ec)
            *canonical = file;
        // Only playlists still open count: a cycle is caught, while a playlist named twice in a
        // row is read twice. Canonical paths make links and ".." compare alike.
        if (std::find(reading_.begin(), reading_.end(), *canonical) != reading_.end()) {
            queue_.problems.push_back(where + ": " + file.string() +
                                      " is a playlist already being read; left out");
            return false;
        }
        if (reading_.size() >= kMostPlaylistDepth) {
            queue_.problems.push_back(where + ": " + file.string() +
                                      ": playlists nested more than " +
                                      std::to_string(kMostPlaylistDepth) +
                                      " deep; this one and those inside it left out");
            return false;
        }
        std::string why;
        if (!readPlaylistText(file, content, &why)) {
            queue_.problems.push_back(where + ": cannot read the playlist " + file.string() + ": " +
                                      why);
            return false;
        }
        if (content->find('\0') != std::string::npos) {
            queue_.problems.push_back(file.string() + ": not a playlist (it holds binary data)");
            return false;
        }
        return true;
    }

    void addPlaylist(const fs::path& file, const std::string& origin) {
        fs::path canonical;
        std::string content;
        if (!openPlaylist(file, origin, &canonical, &content))
            return;
        // Pushed only once openPlaylist has accepted the file, and popped after its lines are
        // done; a return in between would leave the playlist marked as open.
        reading_.push_back(canonical);
        const ParsedPlaylist parsed = parsePlaylist(content);
        for (const auto& [line, problem] : parsed.problems)
            queue_.problems.push_back(file.string() + ":" + std::to_string(line) + ": " + problem +
                                      "; left out");
        const std::string stem = file.stem().string();
        uint32_t position = 0;
        std::vector<size_t> own; // entries of this playlist, not of one inside it
        for (const PlaylistEntry& line : parsed.entries)
            addPlaylistLine(file, line, stem, position, own);
        // The length is known only after the last line is numbered. own holds indexes because
        // growing entries would invalidate pointers, and because entries of folders and nested
        // playlists can lie in between.
        for (size_t i : own)
            queue_.entries[i].playlistLength = position;
        reading_.pop_back();
    }

    // One line of the playlist file: a folder, another playlist, or a song of the playlist,
    // numbered by position and noted in own.
    void addPlaylistLine(const fs::path& file, const PlaylistEntry& line, const std::string& stem,
                         uint32_t& position, std::vector<size_t>& own) {
        const std::string here = file.string() + ":" + std::to_string(line.line);
        std::string path = resolve(file.parent_path(), line.path, line.type.empty());
        if (path.empty()) {
            queue_.problems.push_back(here + ": " + line.path + ": no such file");
            return;
        }
        std::error_code ec;
        if (fs::is_directory(path, ec)) {
            addFolder(path, stem);
            return;
        }
        if (const std::string why = notRegularFile(path); !why.empty()) {
            queue_.problems.push_back(here + ": " + line.path + ": " + why + "; left out");
            return;
        }
        if (line.type.empty() && isPlaylistPath(path)) {
            addPlaylist(path, here);
            return;
        }
        QueueEntry entry;
        entry.path = path;
        entry.song = line.song;
        entry.title = line.title;
        entry.length = line.length;
        entry.intro = line.intro;
        entry.loop = line.loop;
        entry.fade = line.fade;
        entry.origin = here;
        entry.outputFolder = stem;
        entry.playlist = stem;
        // Counts only the lines that become songs here: for a song, a folder and another song, the
        // two songs get 1 and 2 and the folder's files get no position.
        entry.position = ++position;
        if (sidecars_ && !line.song)
            attachSidecar(entry);
        own.push_back(queue_.entries.size());
        queue_.entries.push_back(std::move(entry));
    }

    // A path of a playlist, relative to its folder unless absolute; "" when no such file.
    // Playlists made on Windows separate folders with backslashes, which the extended form
    // uses as its escape, so only a plain line gets that second try.
    static std::string resolve(const fs::path& folder, const std::string& written, bool plain) {
        // The path as written goes first, since a backslash can be part of a name where '/'
        // separates folders; "nes\a.nsf" is tried as "nes/a.nsf" only when that fails.
        std::vector<std::string> tries{written};
        if (plain && written.find('\\') != std::string::npos) {
            std::string slashed = written;
            std::replace(slashed.begin(), slashed.end(), '\\', '/');
            tries.push_back(slashed);
        }
        for (const std::string& t : tries) {
            const fs::path p(t);
            const fs::path full = p.is_absolute() ? p : folder / p;
            std::error_code ec;
            if (fs::exists(full, ec))
                return full.string();
        }
        return "";
    }

    const std::vector<std::string>& extensions_;
    const bool sidecars_;
    std::map<std::string, std::vector<PlaylistEntry>> sidecarLines_; // read once each
    Queue queue_;
    std::vector<fs::path> reading_; // the playlists being read, outermost first
};

} // namespace

std::vector<uint32_t> entrySongs(const QueueEntry& entry, const SongSpans* spans, uint32_t count,
                                 bool allByDefault, std::vector<uint32_t>* past) {
    // The first source that applies wins: the entry's own song, then the spans, then the sidecar,
    // then the file's numbering. The entry's own song is not checked against count here.
    if (entry.song)
        return {*entry.song};
    if (spans)
        return songsIn(*spans, count, past);
    std::vector<uint32_t> songs;
    if (!entry.sidecar.empty()) {
        for (const PlaylistEntry& line : entry.sidecar) {
            const uint32_t n = *line.song;
            if (std::find(songs.begin(), songs.end(), n) != songs.end())
                continue;
            // A line past the file's end does not use up the single song wanted when allByDefault
            // is false; the search goes on to the next line.
            if (n > count) {
                if (past && std::find(past->begin(), past->end(), n) == past->end())
                    past->push_back(n);
                continue;
            }
            songs.push_back(n);
            if (!allByDefault)
                break;
        }
        return songs;
    }
    for (uint32_t n = 1; n <= (allByDefault ? count : std::min<uint32_t>(count, 1)); ++n)
        songs.push_back(n);
    return songs;
}

const PlaylistEntry* sidecarLine(const QueueEntry& entry, uint32_t song) {
    for (const PlaylistEntry& line : entry.sidecar)
        if (line.song == song)
            return &line;
    return nullptr;
}

TrackPlace trackPlace(const QueueEntry& entry, uint32_t song, uint32_t count) {
    // A playlist line without a song has a position too, but can stand for several songs, so those
    // are numbered by the sidecar or the file instead.
    if (entry.song && entry.position > 0)
        return {entry.position, entry.playlistLength};
    // The place is the line's index among the sidecar lines for this file: the third of 12 gives 3
    // of 12, whatever its song number.
    for (size_t i = 0; i < entry.sidecar.size(); ++i)
        if (entry.sidecar[i].song == song)
            return {static_cast<uint32_t>(i + 1), static_cast<uint32_t>(entry.sidecar.size())};
    return {song, count};
}

void applyEntry(const QueueEntry& given, SongInfo& info, PlayOptions& options) {
    // A sidecar line gives its song what a playlist line gives the one it names.
    QueueEntry fromSidecar;
    const QueueEntry* chosen = &given;
    // When the entry names no song, a sidecar line for this one replaces the entry's title and
    // times as a whole, even where the sidecar leaves them empty.
    if (!given.song) {
        if (const PlaylistEntry* line = sidecarLine(given, info.number)) {
            fromSidecar.title = line->title;
            fromSidecar.length = line->length;
            fromSidecar.intro = line->intro;
            fromSidecar.loop = line->loop;
            fromSidecar.fade = line->fade;
            chosen = &fromSidecar;
        }
    }
    const QueueEntry& entry = *chosen;
    if (!entry.title.empty()) {
        auto it = std::find_if(info.tags.begin(), info.tags.end(),
                               [](const auto& tag) { return tag.first == "title"; });
        if (it != info.tags.end())
            it->second = entry.title;
        else
            info.tags.emplace_back("title", entry.title);
    }
    // A length already set in options outranks the entry's times; the title above is applied
    // either way.
    if (options.length)
        return;
    if (entry.fade && !options.fade)
        options.fade = entry.fade;
    // entry.length stops before the fade while options.length includes it: 2:30 with a fade of 10
    // s gives 2:40. The fade comes from options, where the entry's own was just put if none was
    // set, then from the file, then from the default.
    if (entry.length) {
        const Ticks fade = options.fade          ? *options.fade
                           : info.times.fade > 0 ? info.times.fade
                                                 : options.defaultFade;
        options.length = *entry.length + fade;
        options.fade = fade;
    } else if (entry.loop && *entry.loop > 0) {
        info.times.loop = *entry.loop;
        info.times.duration = entry.intro.value_or(0) + *entry.loop;
    }
}

namespace {

std::string songsWord(size_t n) {
    return n == 1 ? "song" : "songs";
}

} // namespace

std::string switchedOffLine(const Queue& queue, const PluginHost& host) {
    if (queue.switchedOff.empty())
        return "";
    // NSF and NSFE share one switch: their counts go before one command.
    std::map<std::string, std::vector<std::string>> byCommand;
    // byCommand is sorted by command; order remembers the commands as first met, and the text
    // follows that.
    std::vector<std::string> order;
    size_t total = 0;
    for (const auto& [ext, count] : queue.switchedOff) {
        const std::string command = host.switchCommand(ext);
        if (byCommand.count(command) == 0)
            order.push_back(command);
        byCommand[command].push_back(std::to_string(count) + " " + ext);
        total += count;
    }
    std::string line = "folder scans left out " + std::to_string(total) +
                       (total == 1 ? " file whose type is" : " files whose types are") +
                       " off in the settings:";
    for (size_t i = 0; i < order.size(); ++i) {
        const std::vector<std::string>& counts = byCommand[order[i]];
        line += i == 0 ? " " : ", ";
        for (size_t j = 0; j < counts.size(); ++j)
            line += (j == 0 ? "" : " and ") + counts[j];
        if (!order[i].empty())
            line += " (" + order[i] + ")";
    }
    return line;
}

std::string emptyQueueReason(const Queue& queue) {
    if (!queue.switchedOff.empty())
        return "the folders named hold only files whose types are off in the settings (turn them "
               "on as said above)";
    if (!queue.problems.empty())
        return "no input named could be used (see above)";
    return "the folders named hold no game-music file";
}

std::string pastSongsLine(const std::string& path, const std::vector<uint32_t>& songs,
                          uint32_t count) {
    return path + ": " + songsWord(songs.size()) + " " + formatSongList(songs) +
           (songs.size() == 1 ? " is" : " are") + " out of range (the file has " +
           std::to_string(count) + " " + songsWord(count) + "); left out";
}

std::optional<size_t> QueueWalk::entry() const {
    if (entry_ < entries_)
        return entry_;
    return std::nullopt;
}

// Settles the position once the entry's song count is known. With nullopt it has moved on, so the
// caller must ask entry again and come back with that file's count. For 3 songs, a song_ of 0 to 2
// is returned, 3 moves to the next file and -1 to the last song of the file before.
std::optional<size_t> QueueWalk::arrive(size_t songs) {
    const auto count = static_cast<long>(songs);
    if (song_ == kLast)
        song_ = count - 1;
    if (song_ >= count) {
        ++entry_;
        song_ = 0;
    } else if (song_ < 0) {
        // Nothing lies before the first file, so going back from its first song plays that song
        // again; if the file has no songs, the walk turns forward.
        if (entry_ == 0) {
            direction_ = 1;
            song_ = 0;
            if (count > 0)
                return 0;
            ++entry_;
        } else {
            --entry_;
            // That file's count is not known yet; the next arrive turns kLast into count - 1. For
            // a file without songs this is -1, and the walk goes back further.
            song_ = kLast;
        }
    } else {
        return static_cast<size_t>(song_);
    }
    // Starting over needs a song played in this pass; without that test a queue in which nothing
    // plays would repeat forever.
    if (entry_ >= entries_ && repeat_ && playedThisPass_) {
        entry_ = 0;
        song_ = 0;
        direction_ = 1;
        playedThisPass_ = false;
    }
    return std::nullopt;
}

// Moves the position without knowing the song count, so song_ may be left at the count or at -1
// for the next arrive to sort out.
void QueueWalk::played(Move move) {
    playedThisPass_ = true;
    switch (move) {
    case Move::NextSong:
        direction_ = 1;
        ++song_;
        return;
    case Move::PreviousSong:
        direction_ = -1;
        --song_;
        return;
    case Move::NextFile:
        direction_ = 1;
        ++entry_;
        song_ = 0;
        break;
    case Move::PreviousFile:
        direction_ = 1;
        if (entry_ > 0)
            --entry_;
        song_ = 0;
        return;
    }
    // Only NextFile gets here. playedThisPass_ needs no test, as it was set at the top.
    if (entry_ >= entries_ && repeat_) {
        entry_ = 0;
        playedThisPass_ = false;
    }
}

// Leaves the file without marking anything as played, so a whole pass of skipped files ends the
// walk even with repeat on. It goes forward even if the walk was going back.
void QueueWalk::skipFile() {
    ++entry_;
    song_ = 0;
    direction_ = 1;
    if (entry_ >= entries_ && repeat_ && playedThisPass_) {
        entry_ = 0;
        playedThisPass_ = false;
    }
}

// The first part that differs decides, and a path that begins another comes first: "a/b" before
// "a/b/c".
bool naturalLess(const std::string& a, const std::string& b) {
    const std::vector<std::string> x = components(a), y = components(b);
    for (size_t i = 0; i < x.size() && i < y.size(); ++i)
        if (const int c = naturalCompare(x[i], y[i]); c != 0)
            return c < 0;
    if (x.size() != y.size())
        return x.size() < y.size();
    return a < b; // names that differ only in case or leading zeros: still one order
}

std::string sidecarOf(const std::string& path) {
    const fs::path file(path);
    const std::string stem = stemOf(path);
    for (const char* ext : {".m3u", ".m3u8"}) {
        const fs::path candidate = file.parent_path() / (stem + ext);
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec))
            return candidate.string();
    }
    return "";
}

Queue buildQueue(const std::vector<std::string>& arguments,
                 const std::vector<std::string>& extensions, bool sidecars) {
    Builder builder(extensions, sidecars);
    std::vector<size_t> ends; // where each argument's entries end
    for (const std::string& argument : arguments) {
        builder.add(argument);
        ends.push_back(builder.size());
    }
    Queue queue = builder.take();
    // An argument that added nothing repeats the end before it, hence the inner loop: with ends 2,
    // 2, 5, entry 2 goes straight to input 2. input stays in range because the last end equals the
    // number of entries.
    for (size_t i = 0, input = 0; i < queue.entries.size(); ++i) {
        while (i >= ends[input])
            ++input;
        queue.entries[i].input = input;
    }
    return queue;
}

std::vector<size_t> shuffledOrder(size_t count, uint64_t seed) {
    std::vector<size_t> order(count);
    for (size_t i = 0; i < count; ++i)
        order[i] = i;
    // The engine is fixed by the standard; the reduction is done here so that a seed gives
    // the same order with every standard library.
    std::mt19937_64 engine(seed);
    // Each step settles one place from the back by swapping in one of the i places still open; for
    // 0 or 1 entries nothing runs. Changing the draws or their order changes what a given seed
    // produces.
    for (size_t i = count; i > 1; --i)
        std::swap(order[i - 1], order[engine() % i]);
    return order;
}

} // namespace ruxplay
