// zogme_cases: renders the comparison cases through a plug-in, or compares two runs.
//
//   zogme_cases render [--plugin PATH] [--corpus DIR] [--only TEXT] [--times]
//                      [--alter-sample SOURCE FRAME]
//       writes the run's stream (CaseStream.h) to standard output; a summary and, with
//       --times, each source's time go to standard error. On Windows the plug-in is by default
//       plugins\zogme.rux beside this program, loaded by its full path as a player loads
//       plug-ins. --only keeps the sources whose name contains TEXT. --alter-sample adds 1 to
//       the left sample of frame FRAME of SOURCE's first case, to show that a comparison
//       finds a one-sample change.
//   zogme_cases compare A B [--names NAME_A NAME_B]
//       reads two streams (files or pipes) and exits 0 when they are identical; otherwise
//       prints the first difference (source, case, frame) and exits 1.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CaseRunner.h"
#include "CaseStream.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>

#include "PluginFolder.h"
#endif

namespace {

using namespace zogme::cases;

int usage() {
    std::fprintf(stderr, "usage: zogme_cases render [--plugin PATH] [--corpus DIR] [--only TEXT]"
                         " [--times] [--alter-sample SOURCE FRAME]\n"
                         "       zogme_cases compare A B [--names NAME_A NAME_B]\n");
    return 2;
}

std::string defaultPlugin() {
#if defined(_WIN32)
    const std::wstring path = zogme::wintest::pluginPath();
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, path.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? size - 1 : 0, '\0');
    WideCharToMultiByte(CP_UTF8, 0, path.c_str(), -1, out.data(), size, nullptr, nullptr);
    return out;
#else
    return {};
#endif
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int render(int argc, char** argv) {
    std::string plugin = defaultPlugin(), corpus, only, alterSource;
    uint64_t alterFrame = 0;
    bool times = false;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--plugin" && i + 1 < argc)
            plugin = argv[++i];
        else if (arg == "--corpus" && i + 1 < argc)
            corpus = argv[++i];
        else if (arg == "--only" && i + 1 < argc)
            only = argv[++i];
        else if (arg == "--times")
            times = true;
        else if (arg == "--alter-sample" && i + 2 < argc) {
            alterSource = argv[++i];
            alterFrame = std::strtoull(argv[++i], nullptr, 10);
        } else
            return usage();
    }
    if (plugin.empty())
        return usage();
#if defined(_WIN32)
    _setmode(_fileno(stdout), _O_BINARY);
#endif

    ruxhost::PluginLibrary library;
    if (!library.load(plugin)) {
        std::fprintf(stderr, "zogme_cases: %s\n", library.error().c_str());
        return 1;
    }
    CaseWriter out(stdout);
    if (!alterSource.empty())
        out.alterSample(alterSource, alterFrame);
    const auto making = std::chrono::steady_clock::now();
    const std::vector<Source> all = caseSources(corpus);
    const double madeIn = secondsSince(making);
    RunStats total;
    uint64_t sources = 0;
    double renderSeconds = 0; // opening, rendering and writing, without making the sources
    for (const Source& source : all) {
        if (!only.empty() && source.name.find(only) == std::string::npos)
            continue;
        const auto began = std::chrono::steady_clock::now();
        const RunStats stats = renderSource(library, source, out);
        const double took = secondsSince(began);
        renderSeconds += took;
        total.cases += stats.cases;
        total.frames += stats.frames;
        ++sources;
        if (times)
            std::fprintf(stderr, "time %s %.3f s, %llu frames\n", source.name.c_str(), took,
                         static_cast<unsigned long long>(stats.frames));
        if (!out.ok())
            break;
    }
    out.end();
    std::fprintf(stderr,
                 "zogme_cases: %llu sources, %llu cases, %llu frames rendered in %.2f s "
                 "(sources made in %.2f s)\n",
                 static_cast<unsigned long long>(sources),
                 static_cast<unsigned long long>(total.cases),
                 static_cast<unsigned long long>(total.frames), renderSeconds, madeIn);
    if (!out.ok()) {
        std::fprintf(stderr, "zogme_cases: the output was closed before the run's end\n");
        return 1;
    }
    return 0;
}

int compare(int argc, char** argv) {
    if (argc != 4 && !(argc == 7 && std::strcmp(argv[4], "--names") == 0))
        return usage();
    const std::string nameA = argc == 7 ? argv[5] : "A", nameB = argc == 7 ? argv[6] : "B";
    std::FILE* a = std::fopen(argv[2], "rb");
    std::FILE* b = std::fopen(argv[3], "rb");
    if (a == nullptr || b == nullptr) {
        std::fprintf(stderr, "zogme_cases: cannot open %s\n", a == nullptr ? argv[2] : argv[3]);
        if (a != nullptr)
            std::fclose(a);
        if (b != nullptr)
            std::fclose(b);
        return 2;
    }
    const CompareResult r = compareCaseStreams(a, b, nameA, nameB);
    std::fclose(a);
    std::fclose(b);
    if (!r.same) {
        std::printf("FAIL first difference: %s\n", r.difference.c_str());
        return 1;
    }
    std::printf("ok   %s and %s identical: %llu sources, %llu cases, %llu frames\n", nameA.c_str(),
                nameB.c_str(), static_cast<unsigned long long>(r.sources),
                static_cast<unsigned long long>(r.cases),
                static_cast<unsigned long long>(r.frames));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "render") == 0)
        return render(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "compare") == 0)
        return compare(argc, argv);
    return usage();
}
