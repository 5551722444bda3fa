#include <iostream>

#include "commands/CommandSupport.h"
#include "commands/Commands.h"
#include "commands/InfoCommand.h"
#include "commands/InfoFile.h"

namespace ruxplay {

int runInfo(PluginHost& host, const InfoOptions& options) {
    int status = kExitOk;
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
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
    const std::vector<NamedFile> named = namedFiles(queue);
    if (named.empty() && queue.problems.empty())
        throw Error("nothing to describe: " + emptyQueueReason(queue));
    for (const NamedFile& each : named) {
        try {
            const InfoFile file = gatherFile(host, view, each, options);
            if (options.json) {
                files.push_back(infoJson(file));
                continue;
            }
            std::cout << (firstText ? "" : "\n") << infoText(file, options.play) << std::flush;
            firstText = false;
        } catch (const Error& e) {
            std::cerr << "ruxplay: " << e.what() << "\n";
            status = kExitError;
            if (options.json) {
                nlohmann::ordered_json entry = {{"path", each.path}, {"error", e.what()}};
                if (const auto* refused = dynamic_cast<const RefusedFile*>(&e))
                    entry["refusal"] = refused->reason();
                files.push_back(std::move(entry));
            }
        }
    }
    if (options.json)
        // A path need not be UTF-8: its odd bytes become U+FFFD rather than stopping the output.
        std::cout << nlohmann::ordered_json{{"files", std::move(files)}}.dump(
                         2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
                  << "\n";
    return status;
}

} // namespace ruxplay
