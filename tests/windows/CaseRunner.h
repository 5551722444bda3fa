// The cases that the Windows DLL under Wine and the Linux plug-in both render, and their
// rendering through the host layer: the same source on both platforms, so the two runs differ
// only in the plug-in, its libgme build and the platform under them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CaseStream.h"
#include "PluginLibrary.h"

namespace zogme::cases {

struct Source {
    std::string name; // e.g. "corpus/nsf/pently_demo.nsf.tar.gz", "fixture/vgm"
    std::vector<uint8_t> bytes;
};

// Every fixture type, then every file of corpusDir (when it is not empty and exists), each
// plain, gzip-wrapped and as the first member of a gzip tar. A gzip file of the corpus is its
// own gzip form and is unwrapped for the other two. Sorted the same on every platform.
std::vector<Source> caseSources(const std::string& corpusDir);

struct RunStats {
    uint64_t cases = 0;
    uint64_t frames = 0; // rendered
};

// Opens source with a fresh module for each case and writes every case's record: song 1 and
// the last song at 44100 Hz, song 1 with the non-default settings set, song 1 after a seek,
// and song 1 at the highest rate a host may request.
RunStats renderSource(const ruxhost::PluginLibrary& plugin, const Source& source, CaseWriter& out);

} // namespace zogme::cases
