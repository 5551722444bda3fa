#include "commands/InfoFile.h"

#include <algorithm>

#include "audio/Loudness.h"
#include "commands/CommandSupport.h"

namespace ruxplay {

namespace {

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

} // namespace

Tags ownTags(const SongInfo& song, const Tags& shared) {
    Tags own;
    for (const auto& tag : song.tags)
        if (std::find(shared.begin(), shared.end(), tag) == shared.end())
            own.push_back(tag);
    return own;
}

namespace {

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

} // namespace

std::vector<NamedFile> namedFiles(const Queue& queue) {
    std::vector<NamedFile> files;
    for (const QueueEntry& entry : queue.entries) {
        const auto at = std::find_if(files.begin(), files.end(),
                                     [&entry](const NamedFile& f) { return f.path == entry.path; });
        if (at == files.end()) {
            files.push_back(NamedFile{entry.path, {&entry}});
            continue;
        }
        std::vector<const QueueEntry*>& own = at->entries;
        if (!entry.song &&
            std::any_of(own.begin(), own.end(), [](const QueueEntry* e) { return !e->song; }))
            continue;
        own.push_back(&entry);
    }
    return files;
}

InfoFile gatherFile(const PluginHost& host, const ModuleView& view, const NamedFile& named,
                    const InfoOptions& options) {
    InfoFile out;
    out.path = named.path;
    OpenedFile file = openChecked(host, view, named.path, 0, false, &out.chips);
    out.kind = file.kind;
    out.songs = file.songs;
    out.switchedOff = std::find(view.extensions.begin(), view.extensions.end(),
                                file.kind.extension) == view.extensions.end();
    // Only the text says how to switch it on; finding the switch loads the module afresh.
    if (out.switchedOff && !options.json)
        out.switchCommand = host.switchCommand(file.kind.extension);
    std::vector<SongInfo> songs;
    InfoSongs infoSongs(host, view, file);
    for (uint32_t n = 1; n <= file.songs; ++n)
        songs.push_back(infoSongs.song(n));
    out.rate = songs.empty() ? 0 : songs.front().rate;
    out.rows = rowsFor(named.entries, songs, options.play);
    if (options.loudness)
        measureRows(file, out.rows);
    std::vector<SongInfo> shown;
    for (const InfoRow& row : out.rows)
        shown.push_back(row.info);
    out.shared = shown.empty() ? Tags() : sharedTags(shown);
    for (const QueueEntry* e : named.entries)
        if (!e->sidecarPath.empty())
            out.sidecar = e->sidecarPath;
    return out;
}

} // namespace ruxplay
