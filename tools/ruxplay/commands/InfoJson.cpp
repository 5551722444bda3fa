/*
 * Turns one gathered InfoFile into its JSON entry. Tags that all shown songs share go on the file,
 * and each song lists only the rest, so a reader must join the two. Unknown times become null,
 * while optional facts such as the note or the playlist are left out.
 */
#include <cmath>

#include "commands/InfoFile.h"

namespace ruxplay {

using Json = nlohmann::ordered_json;

namespace {

// Milliseconds, rounded; null when unknown.
Json jsonMs(Ticks ticks) {
    if (ticks < 0)
        return nullptr;
    // Adding half a millisecond first makes the division round to nearest: if a millisecond were
    // 10 ticks, 14 would give 1 and 15 would give 2.
    return (ticks + kTicksPerMs / 2) / kTicksPerMs;
}

Json jsonTags(const Tags& tags) {
    Json out = Json::object();
    for (const auto& [name, value] : tags)
        out[name] = value;
    return out;
}

} // namespace

Json infoJson(const InfoFile& file) {
    Json entry{
        {"path", file.path}, {"type", file.kind.type}, {"songs", file.songs}, {"rate", file.rate}};
    if (file.switchedOff)
        entry["switched_off"] = true;
    if (!file.chips.empty())
        entry["note"] = file.chips;
    if (!file.sidecar.empty())
        entry["playlist"] = file.sidecar;
    entry["tags"] = jsonTags(file.shared);
    Json list = Json::array();
    for (const InfoRow& row : file.rows) {
        const SongInfo& info = row.info;
        const PlayPlan plan = planPlay(info.times, row.play);
        Json song{{"song", info.number}};
        if (row.track.number > 0)
            song["track"] = row.track.number;
        // A duration of 0 also counts as unknown, unlike loop and fade, where 0 is written as 0.
        song["duration_ms"] =
            info.times.duration <= 0 ? Json(nullptr) : jsonMs(info.times.duration);
        song["loop_ms"] = jsonMs(info.times.loop);
        song["fade_ms"] = jsonMs(info.times.fade);
        song["play"] = {{"rule", ruleName(plan.rule)},
                        {"fade_start_ms", jsonMs(plan.fadeStart)},
                        {"fade_ms", jsonMs(plan.fadeLength)},
                        {"total_ms", jsonMs(plan.end())}};
        // A peak of 0 has no logarithm, so silence gives null; a peak of 0.5 gives about -6.02.
        if (row.measured)
            song["loudness"] = {
                {"integrated_lufs", row.lufs ? Json(*row.lufs) : Json(nullptr)},
                {"true_peak_dbtp", row.peak > 0 ? Json(20 * std::log10(row.peak)) : Json(nullptr)},
                {"clipped_samples", row.clipped}};
        song["tags"] = jsonTags(ownTags(info, file.shared));
        list.push_back(std::move(song));
    }
    entry["song_list"] = std::move(list);
    return entry;
}

} // namespace ruxplay
