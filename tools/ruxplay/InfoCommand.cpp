/*
 * Describes queued music files as readable text or as one JSON document. runInfo reduces the queue
 * to distinct paths, opens each, collects its songs through InfoSongs and splits their tags into
 * those common to the file and those of a single song. Text goes out file by file, while JSON
 * entries gather in one array printed after the last file. An Error on one file is reported and
 * turns the exit status into kExitError, and the loop goes on with the next path. InfoSongs must
 * be asked for song 1 first, since that call sets the rate and the descriptions later songs rely
 * on.
 */
#include <nlohmann/json.hpp>

#include <algorithm>
#include <iostream>
#include <optional>
#include <sstream>

#include "CommandSupport.h"
#include "Commands.h"
#include "Queue.h"
#include "Text.h"

namespace ruxplay {

namespace {

using Json = nlohmann::ordered_json;
using Tags = std::vector<std::pair<std::string, std::string>>;

std::string describePlan(const PlayPlan& plan, const SongTimes& times, const PlayOptions& o) {
    const std::string fade = formatTime(plan.fadeLength) + " fade";
    switch (plan.rule) {
    case PlayRule::Looping:
        // The intro is what the duration leaves besides one loop: 90 s with a 60 s loop shows 30
        // s. The clamp shows 0 instead of a negative time when the loop is longer than the
        // duration.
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
        return formatTime(plan.end()) + " (as asked" +
               (plan.fadeLength > 0 ? ", ending in a " + fade : std::string()) + ")";
    case PlayRule::Endless:
        return "until stopped";
    }
    return "";
}

// The rate is not compared, because song() overwrites it in a described song anyway. Times must
// match to the tick.
bool sameSong(const SongInfo& a, const SongInfo& b) {
    return a.times.duration == b.times.duration && a.times.loop == b.times.loop &&
           a.times.fade == b.times.fade && a.tags == b.tags;
}

// Song n's information for info, starting as few songs as the plug-in allows: song 1 is
// started for the rate; the others are described without a start once song 1 shows that the
// description agrees with what a start reports. A decoder that dies while describing is
// replaced, and the songs are started from then on.
class InfoSongs {
public:
    InfoSongs(const PluginHost& host, const ModuleView& view, OpenedFile& file)
        : host_(host), view_(view), file_(file) {}

    SongInfo song(uint32_t n) {
        if (n == 1) {
            const SongInfo first = file_.select(1);
            rate_ = first.rate;
            if (file_.songs > 1) {
                described_ = describe(file_.songs);
                // Any doubt about song 1 discards the whole list, so songs 2 and up are started
                // one by one through select().
                if (described_.empty() || !described_[0] || !sameSong(*described_[0], first))
                    described_.clear();
            }
            return first;
        }
        // Song n sits at index n - 1. An empty list, or a gap at that index, falls through to a
        // real start; a gap costs a start for that song alone.
        if (n <= described_.size() && described_[n - 1]) {
            SongInfo info = *described_[n - 1];
            info.rate = rate_;
            return info;
        }
        return file_.select(n);
    }

private:
    std::vector<std::optional<SongInfo>> describe(uint32_t count) {
        try {
            return file_.decoder->describe(1, count);
        } catch (const DecoderDied&) {
            // Only the decoder is taken from the newly opened file; the other fields of file_
            // stay. As file_ refers to the caller's object, the caller gets the new decoder too.
            // An exception from openFile is not caught here.
            file_.decoder = openFile(host_, view_, file_.path, 0).decoder;
            return {};
        }
    }

    const PluginHost& host_;
    const ModuleView& view_;
    OpenedFile& file_;
    uint32_t rate_ = 0;
    std::vector<std::optional<SongInfo>> described_;
};

// Milliseconds, rounded; null when unknown.
Json jsonMs(Ticks ticks) {
    if (ticks < 0)
        return nullptr;
    // Adding half a millisecond before the integer division rounds halves up: if a millisecond
    // were 10 ticks, 25 ticks would give (25 + 5) / 10 = 3.
    return (ticks + kTicksPerMs / 2) / kTicksPerMs;
}

Json jsonTags(const Tags& tags) {
    // Starting from an object makes a song without tags print {} and not null. If a name occurs
    // twice, the later value replaces the earlier one here, while textTags prints both.
    Json out = Json::object();
    for (const auto& [name, value] : tags)
        out[name] = value;
    return out;
}

void textTags(std::ostream& out, const Tags& tags, const char* indent) {
    for (const auto& [name, value] : tags) {
        std::string label = name;
        // Pads short names to 10 columns so the values line up. Without the max, resize would cut
        // longer names.
        label.resize(std::max<size_t>(label.size(), 10), ' ');
        out << indent << label << " " << value << "\n";
    }
}

// The tags every song carries with the same value (most formats tag the game, not the song),
// shown once for the file; each song keeps only its own.
Tags sharedTags(const std::vector<SongInfo>& songs) {
    // Needs at least one song. A tag counts as shared only if name and value both match in every
    // song. With a single song there is nothing to disagree, so all its tags become the file's and
    // ownTags returns none.
    Tags shared;
    for (const auto& tag : songs.front().tags)
        if (std::all_of(songs.begin() + 1, songs.end(), [&tag](const SongInfo& s) {
                return std::find(s.tags.begin(), s.tags.end(), tag) != s.tags.end();
            }))
            shared.push_back(tag);
    return shared;
}

Tags ownTags(const SongInfo& song, const Tags& shared) {
    Tags own;
    for (const auto& tag : song.tags)
        if (std::find(shared.begin(), shared.end(), tag) == shared.end())
            own.push_back(tag);
    return own;
}

} // namespace

int runInfo(PluginHost& host, const InfoOptions& options) {
    int status = kExitOk;
    Json files = Json::array();
    bool firstText = true;
    const ModuleView view = host.moduleInfo();
    // Folders and playlists as play and render take them, each file described once.
    const Queue queue = buildQueue(options.files, view.extensions);
    for (const std::string& problem : queue.problems) {
        std::cerr << "ruxplay: " << problem << "\n";
        status = kExitError;
    }
    if (const std::string off = switchedOffLine(queue, host); !off.empty())
        std::cerr << "ruxplay: " << off << "\n";
    std::vector<std::string> paths;
    // The first occurrence of a path decides its place in the output.
    for (const QueueEntry& entry : queue.entries)
        if (std::find(paths.begin(), paths.end(), entry.path) == paths.end())
            paths.push_back(entry.path);
    // If the queue reported problems, an empty list is no exception: the status is already
    // kExitError, and JSON output still prints an empty "files" array.
    if (paths.empty() && queue.problems.empty())
        throw Error("nothing to describe: " + emptyQueueReason(queue));
    for (const std::string& path : paths) {
        try {
            std::string chips;
            OpenedFile file = openChecked(host, view, path, 0, false, &chips);
            // Such a file is still described; the flag only adds a note to the output.
            const bool switchedOff = std::find(view.extensions.begin(), view.extensions.end(),
                                               file.kind.extension) == view.extensions.end();
            std::vector<SongInfo> songs;
            InfoSongs infoSongs(host, view, file);
            for (uint32_t n = 1; n <= file.songs; ++n)
                songs.push_back(infoSongs.song(n));
            // A file with no songs gets rate 0 and no tags, as front() must not be called on an
            // empty vector.
            const uint32_t rate = songs.empty() ? 0 : songs.front().rate;
            const Tags shared = songs.empty() ? Tags() : sharedTags(songs);

            if (options.json) {
                Json entry{{"path", path},
                           {"type", file.kind.type},
                           {"songs", file.songs},
                           {"rate", rate}};
                if (switchedOff)
                    entry["switched_off"] = true;
                if (!chips.empty())
                    entry["note"] = chips;
                entry["tags"] = jsonTags(shared);
                Json list = Json::array();
                for (const SongInfo& info : songs) {
                    const PlayPlan plan = planPlay(info.times, options.play);
                    // The outer "fade_ms" is the song's own fade; the one inside "play" is the
                    // fade planned under the given play options.
                    list.push_back({{"song", info.number},
                                    {"duration_ms", jsonMs(info.times.duration)},
                                    {"loop_ms", jsonMs(info.times.loop)},
                                    {"fade_ms", jsonMs(info.times.fade)},
                                    {"play",
                                     {{"rule", ruleName(plan.rule)},
                                      {"fade_start_ms", jsonMs(plan.fadeStart)},
                                      {"fade_ms", jsonMs(plan.fadeLength)},
                                      {"total_ms", jsonMs(plan.end())}}},
                                    {"tags", jsonTags(ownTags(info, shared))}});
                }
                entry["song_list"] = std::move(list);
                // Added only once complete, so a file that fails midway appears just once, as the
                // error entry from the catch below.
                files.push_back(std::move(entry));
                continue;
            }

            std::ostringstream text;
            text << path << "\n"
                 << "  type       " << file.kind.type << "\n";
            if (switchedOff) {
                const std::string command = host.switchCommand(file.kind.extension);
                text << "  note       "
                     << (file.kind.extension.empty() ? std::string("this type")
                                                     : file.kind.extension + " files")
                     << " are off in the settings: folder scans skip them"
                     << (command.empty() ? std::string() : " (" + command + " turns them on)")
                     << "\n";
            }
            if (!chips.empty())
                text << "  note       " << chips << "\n";
            text << "  songs      " << file.songs << "\n"
                 << "  rate       " << rate << " Hz\n";
            textTags(text, shared, "  ");
            for (const SongInfo& info : songs) {
                const PlayPlan plan = planPlay(info.times, options.play);
                text << "  song " << info.number << "\n"
                     << "    duration   " << formatTime(info.times.duration) << "\n"
                     << "    loop       " << formatTime(info.times.loop) << "\n"
                     << "    fade       " << formatTime(info.times.fade) << "\n"
                     << "    plays      " << describePlan(plan, info.times, options.play)
                     << (beyondLibgme(plan, rate)
                             ? "; longer than libgme can play at " + std::to_string(rate) +
                                   " Hz (at most " + formatTime(longestPlay(rate)) + ")"
                             : std::string())
                     << "\n";
                textTags(text, ownTags(info, shared), "    ");
            }
            // The flag changes only after a successful print, so a failed first file leaves no
            // blank line at the top.
            std::cout << (firstText ? "" : "\n") << text.str() << std::flush;
            firstText = false;
        } catch (const Error& e) {
            std::cerr << "ruxplay: " << e.what() << "\n";
            status = kExitError;
            if (options.json)
                files.push_back({{"path", path}, {"error", e.what()}});
        }
    }
    if (options.json)
        // A path need not be UTF-8: its odd bytes become U+FFFD rather than stopping the output.
        std::cout << Json{{"files", std::move(files)}}.dump(2, ' ', false,
                                                            Json::error_handler_t::replace)
                  << "\n";
    return status;
}

} // namespace ruxplay
