#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <optional>
#include <sstream>

#include "audio/Loudness.h"
#include "commands/CommandSupport.h"
#include "commands/Commands.h"
#include "queue/Queue.h"
#include "text/Text.h"

namespace ruxplay {

namespace {

using Json = nlohmann::ordered_json;
using Tags = std::vector<std::pair<std::string, std::string>>;

std::string describePlan(const PlayPlan& plan, const SongTimes& times, const PlayOptions& o,
                         bool playlistLength = false) {
    const std::string fade = formatTime(plan.fadeLength) + " fade";
    switch (plan.rule) {
    case PlayRule::Looping:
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
        return formatTime(plan.end()) +
               (playlistLength ? " (as the playlist gives" : " (as asked") +
               (plan.fadeLength > 0 ? ", ending in a " + fade : std::string()) + ")";
    case PlayRule::Endless:
        return "until stopped";
    }
    return "";
}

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
                if (described_.empty() || !described_[0] || !sameSong(*described_[0], first))
                    described_.clear();
            }
            return first;
        }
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
        } catch (const DecoderStalled&) {
            throw; // another decoder would wait as long
        } catch (const DecoderDied&) {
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
    return (ticks + kTicksPerMs / 2) / kTicksPerMs;
}

Json jsonTags(const Tags& tags) {
    Json out = Json::object();
    for (const auto& [name, value] : tags)
        out[name] = value;
    return out;
}

void textTags(std::ostream& out, const Tags& tags, const char* indent) {
    for (const auto& [name, value] : tags) {
        std::string label = name;
        label.resize(std::max<size_t>(label.size(), 10), ' ');
        out << indent << label << " " << value << "\n";
    }
}

// The tags every song carries with the same value (most formats tag the game, not the song),
// shown once for the file; each song keeps only its own.
Tags sharedTags(const std::vector<SongInfo>& songs) {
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

// A length of 0 is no length: the plan treats it as unknown, and so is it shown.
std::string formatLength(Ticks ticks) {
    return ticks <= 0 ? std::string("unknown") : formatTime(ticks);
}

// One song as info shows it: with the playlist's title and times put over the file's, and
// its place in that playlist (track 0: none).
struct InfoRow {
    SongInfo info;
    PlayOptions play;
    TrackPlace track;
    // With --loudness: the song decoded as render writes it.
    bool measured = false;
    std::optional<double> lufs;
    double peak = 0;
    uint64_t clipped = 0;
};

void measureRows(OpenedFile& file, std::vector<InfoRow>& rows) {
    for (InfoRow& row : rows) {
        const SongInfo started = file.select(row.info.number);
        row.info.rate = started.rate;
        LoudnessMeter meter(started.rate);
        measureSong(file, row.info, row.play, meter);
        row.measured = true;
        row.lufs = meter.integrated();
        row.peak = meter.truePeak();
        row.clipped = meter.clipped();
    }
}

std::string loudnessText(const InfoRow& row) {
    return formatLufs(row.lufs) + ", true peak " + formatDbtp(row.peak) +
           (row.clipped > 0 ? ", " + std::to_string(row.clipped) + " samples clipped by libgme"
                            : std::string());
}

// The songs a file's entries of the queue stand for: a playlist line its one song, a file
// with a sidecar the sidecar's songs, any other every song of the file.
std::vector<InfoRow> rowsFor(const std::vector<const QueueEntry*>& entries,
                             const std::vector<SongInfo>& songs, const PlayOptions& options) {
    std::vector<InfoRow> rows;
    const auto count = static_cast<uint32_t>(songs.size());
    for (const QueueEntry* entry : entries) {
        const bool listed = entry->song || !entry->sidecar.empty();
        const std::vector<uint32_t> numbers = entrySongs(*entry, nullptr, count, true, nullptr);
        for (const uint32_t n : numbers) {
            if (n == 0 || n > count)
                continue; // play and render say so when they reach it
            InfoRow row;
            row.info = songs[n - 1];
            row.play = options;
            applyEntry(*entry, row.info, row.play);
            if (listed)
                row.track = trackPlace(*entry, n, count);
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

// Beyond this many songs a file's songs are a table, one line each.
constexpr size_t kSongBlocks = 8;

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

std::string padded(std::string text, size_t width, bool right = false) {
    if (text.size() < width)
        text.insert(right ? 0 : text.size(), width - text.size(), ' ');
    return text;
}

void textTable(std::ostream& out, const std::vector<InfoRow>& rows, const Tags& shared,
               uint32_t rate, const PlayOptions& asked) {
    const bool tracks =
        std::any_of(rows.begin(), rows.end(), [](const InfoRow& r) { return r.track.number > 0; });
    const bool loudness = !rows.empty() && rows.front().measured;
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
        for (const auto& [name, value] : ownTags(info, shared))
            own += (own.empty() ? "" : "  ") + (name == "title" ? value : name + ": " + value);
        if (beyondLibgme(plan, rate))
            own += (own.empty() ? "" : "  ") +
                   std::string("(longer than libgme can play: at most ") +
                   formatTime(longestPlay(rate)) + ")";
        line += "  " + own;
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        out << line << "\n";
    }
}

} // namespace

int runInfo(PluginHost& host, const InfoOptions& options) {
    int status = kExitOk;
    Json files = Json::array();
    bool firstText = true;
    const ModuleView view = host.moduleInfo();
    // Folders and playlists as play and render take them, each file described once, with
    // the songs its playlist lines (or the playlist beside it) name.
    const Queue queue = buildQueue(options.files, view.extensions, !options.noPlaylist);
    for (const std::string& problem : queue.problems) {
        std::cerr << "ruxplay: " << problem << "\n";
        status = kExitError;
    }
    if (const std::string off = switchedOffLine(queue, host); !off.empty())
        std::cerr << "ruxplay: " << off << "\n";
    std::vector<std::string> paths;
    std::vector<std::vector<const QueueEntry*>> entriesOf;
    for (const QueueEntry& entry : queue.entries) {
        const auto at = std::find(paths.begin(), paths.end(), entry.path);
        const size_t i = static_cast<size_t>(at - paths.begin());
        if (at == paths.end()) {
            paths.push_back(entry.path);
            entriesOf.emplace_back();
        }
        std::vector<const QueueEntry*>& own = entriesOf[i];
        // The same file named twice is described once.
        if (!entry.song &&
            std::any_of(own.begin(), own.end(), [](const QueueEntry* e) { return !e->song; }))
            continue;
        own.push_back(&entry);
    }
    if (paths.empty() && queue.problems.empty())
        throw Error("nothing to describe: " + emptyQueueReason(queue));
    for (size_t p = 0; p < paths.size(); ++p) {
        const std::string& path = paths[p];
        try {
            std::string chips;
            OpenedFile file = openChecked(host, view, path, 0, false, &chips);
            const bool switchedOff = std::find(view.extensions.begin(), view.extensions.end(),
                                               file.kind.extension) == view.extensions.end();
            std::vector<SongInfo> songs;
            InfoSongs infoSongs(host, view, file);
            for (uint32_t n = 1; n <= file.songs; ++n)
                songs.push_back(infoSongs.song(n));
            const uint32_t rate = songs.empty() ? 0 : songs.front().rate;
            std::vector<InfoRow> rows = rowsFor(entriesOf[p], songs, options.play);
            if (options.loudness)
                measureRows(file, rows);
            std::vector<SongInfo> shown;
            for (const InfoRow& row : rows)
                shown.push_back(row.info);
            const Tags shared = shown.empty() ? Tags() : sharedTags(shown);
            std::string sidecar;
            for (const QueueEntry* e : entriesOf[p])
                if (!e->sidecarPath.empty())
                    sidecar = e->sidecarPath;

            if (options.json) {
                Json entry{{"path", path},
                           {"type", file.kind.type},
                           {"songs", file.songs},
                           {"rate", rate}};
                if (switchedOff)
                    entry["switched_off"] = true;
                if (!chips.empty())
                    entry["note"] = chips;
                if (!sidecar.empty())
                    entry["playlist"] = sidecar;
                entry["tags"] = jsonTags(shared);
                Json list = Json::array();
                for (const InfoRow& row : rows) {
                    const SongInfo& info = row.info;
                    const PlayPlan plan = planPlay(info.times, row.play);
                    Json song{{"song", info.number}};
                    if (row.track.number > 0)
                        song["track"] = row.track.number;
                    song["duration_ms"] =
                        info.times.duration <= 0 ? Json(nullptr) : jsonMs(info.times.duration);
                    song["loop_ms"] = jsonMs(info.times.loop);
                    song["fade_ms"] = jsonMs(info.times.fade);
                    song["play"] = {{"rule", ruleName(plan.rule)},
                                    {"fade_start_ms", jsonMs(plan.fadeStart)},
                                    {"fade_ms", jsonMs(plan.fadeLength)},
                                    {"total_ms", jsonMs(plan.end())}};
                    if (row.measured)
                        song["loudness"] = {
                            {"integrated_lufs", row.lufs ? Json(*row.lufs) : Json(nullptr)},
                            {"true_peak_dbtp",
                             row.peak > 0 ? Json(20 * std::log10(row.peak)) : Json(nullptr)},
                            {"clipped_samples", row.clipped}};
                    song["tags"] = jsonTags(ownTags(info, shared));
                    list.push_back(std::move(song));
                }
                entry["song_list"] = std::move(list);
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
            if (!sidecar.empty())
                text << "  playlist   " << sidecar << " (" << rows.size() << " of " << file.songs
                     << " songs, in its order; --no-playlist ignores it)\n";
            textTags(text, shared, "  ");
            if (rows.size() > kSongBlocks) {
                textTable(text, rows, shared, rate, options.play);
            } else {
                for (const InfoRow& row : rows) {
                    const SongInfo& info = row.info;
                    const PlayPlan plan = planPlay(info.times, row.play);
                    text << "  song " << info.number << "\n";
                    if (row.track.number > 0)
                        text << "    track      " << row.track.number << " of " << row.track.total
                             << "\n";
                    text << "    duration   " << formatLength(info.times.duration) << "\n"
                         << "    loop       " << formatTime(info.times.loop) << "\n"
                         << "    fade       " << formatTime(info.times.fade) << "\n"
                         << "    plays      "
                         << describePlan(plan, info.times, row.play,
                                         row.play.length && !options.play.length)
                         << (beyondLibgme(plan, rate)
                                 ? "; longer than libgme can play at " + std::to_string(rate) +
                                       " Hz (at most " + formatTime(longestPlay(rate)) + ")"
                                 : std::string())
                         << "\n";
                    if (row.measured)
                        text << "    loudness   " << loudnessText(row) << "\n";
                    textTags(text, ownTags(info, shared), "    ");
                }
            }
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
