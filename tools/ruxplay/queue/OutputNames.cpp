#include "queue/OutputNames.h"

#include <filesystem>
#include <map>
#include <set>

#include "plugin/PluginHost.h"

namespace ruxplay {

namespace fs = std::filesystem;

namespace {

// The first of name, name-2, name-3, ... that taken does not hold; taken gets it.
std::string claim(const std::string& name, std::set<std::string>& taken) {
    std::string chosen = name;
    for (int n = 2; taken.count(chosen) != 0; ++n)
        chosen = name + "-" + std::to_string(n);
    taken.insert(chosen);
    return chosen;
}

std::string inputName(const std::string& input, InputKind kind) {
    if (kind == InputKind::Playlist)
        return fitName(fs::path(input).stem().string(), kStemBytes);
    std::error_code ec;
    fs::path path = fs::absolute(input, ec).lexically_normal();
    if (path.filename().empty())
        path = path.parent_path(); // "music/"
    const std::string name = path.filename().string();
    return name.empty() || name == "/" ? "root" : fitName(name, kStemBytes);
}

// The folder of an entry of a playlist input under the playlist's top folder top: the
// playlist's own entries in it, a folder or playlist it names below it.
std::string underPlaylist(const std::string& folder, const std::string& stem,
                          const std::string& top) {
    const fs::path p(folder);
    auto it = p.begin();
    if (it == p.end())
        return top;
    if (it->string() != stem)
        return (fs::path(top) / p).string();
    fs::path rest;
    for (++it; it != p.end(); ++it)
        rest /= *it;
    return (fs::path(top) / rest).string();
}

bool isTrack(const QueueEntry& e) {
    return e.song && e.position > 0;
}

} // namespace

std::string fitName(const std::string& name, size_t bytes) {
    if (name.size() <= bytes)
        return name;
    size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80)
        --end;
    return name.substr(0, end);
}

namespace {

// Each entry's folder: under a folder named after its input when there are several inputs,
// those names taken first, in the order given, into top.
void placeFolders(const std::vector<QueueEntry>& entries, const std::vector<std::string>& inputs,
                  const std::vector<InputKind>& kinds, std::vector<OutputPlace>& places,
                  std::set<std::string>& top) {
    const bool several = inputs.size() > 1;
    std::vector<std::string> topOf(inputs.size());
    for (size_t i = 0; several && i < inputs.size(); ++i)
        if (kinds[i] != InputKind::File)
            topOf[i] = claim(inputName(inputs[i], kinds[i]), top);
    for (size_t i = 0; i < entries.size(); ++i) {
        const QueueEntry& e = entries[i];
        const size_t in = e.input < inputs.size() ? e.input : 0;
        std::string folder = e.outputFolder;
        if (several && kinds[in] == InputKind::Folder)
            folder = (fs::path(topOf[in]) / e.outputFolder).string();
        else if (several && kinds[in] == InputKind::Playlist)
            folder = underPlaylist(e.outputFolder, fs::path(inputs[in]).stem().string(), topOf[in]);
        places[i].folder = fs::path(folder).lexically_normal().string();
        if (places[i].folder == ".")
            places[i].folder.clear();
        if (!places[i].folder.empty() && places[i].folder.back() == '/')
            places[i].folder.pop_back();
    }
}

// Two playlists of one name (one named inside another) would number their tracks into one
// folder: the second playlist's lines get a folder of their own.
void separatePlaylists(const std::vector<QueueEntry>& entries, std::vector<OutputPlace>& places) {
    std::set<std::string> folders;
    for (const OutputPlace& p : places)
        folders.insert(p.folder);
    std::map<std::string, std::string> owner;   // folder -> the playlist whose lines it has
    std::map<std::string, std::string> movedTo; // playlist -> its own folder, when moved
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].position == 0)
            continue;
        const std::string& origin = entries[i].origin;
        const std::string list = origin.substr(0, origin.rfind(':'));
        const auto moved = movedTo.find(list);
        if (moved != movedTo.end()) {
            places[i].folder = moved->second;
            continue;
        }
        const auto [it, first] = owner.emplace(places[i].folder, list);
        if (!first && it->second != list) {
            places[i].folder = claim(places[i].folder, folders);
            movedTo[list] = places[i].folder;
            owner[places[i].folder] = list;
        }
    }
}

// Each file's name in its folder, clear of the folders below it when albums are made.
void nameFiles(const std::vector<QueueEntry>& entries, std::vector<OutputPlace>& places,
               const std::set<std::string>& top, bool albums) {
    // Per folder: the folders below it (an album must not merge into one), and the files'
    // stems with the file names that have them.
    std::map<std::string, std::set<std::string>> taken;
    std::map<std::string, std::map<std::string, std::set<std::string>>> stems;
    for (const std::string& name : top)
        taken[""].insert(name);
    for (size_t i = 0; i < entries.size(); ++i) {
        fs::path parent;
        for (const fs::path& part : fs::path(places[i].folder)) {
            if (albums)
                taken[parent.string()].insert(part.string());
            parent /= part;
        }
        if (!isTrack(entries[i]))
            stems[places[i].folder][stemOf(entries[i].path)].insert(
                fs::path(entries[i].path).filename().string());
    }
    // Each name to the first file that has it, so that a file's own name never goes to
    // another as its numbered one; then the others get their numbers.
    std::vector<std::string> natural(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        if (isTrack(entries[i]))
            continue;
        const std::string stem = stemOf(entries[i].path);
        natural[i] = fitName(stems[places[i].folder][stem].size() > 1
                                 ? fs::path(entries[i].path).filename().string()
                                 : stem,
                             kStemBytes);
        if (taken[places[i].folder].insert(natural[i]).second)
            places[i].name = natural[i];
    }
    for (size_t i = 0; i < entries.size(); ++i)
        if (!isTrack(entries[i]) && places[i].name.empty())
            places[i].name = claim(natural[i], taken[places[i].folder]);
}

} // namespace

std::vector<OutputPlace> placeOutputs(const std::vector<QueueEntry>& entries,
                                      const std::vector<std::string>& inputs,
                                      const std::vector<InputKind>& kinds, bool albums) {
    std::vector<OutputPlace> places(entries.size());
    std::set<std::string> top;
    placeFolders(entries, inputs, kinds, places, top);
    separatePlaylists(entries, places);
    nameFiles(entries, places, top, albums);
    return places;
}

} // namespace ruxplay
