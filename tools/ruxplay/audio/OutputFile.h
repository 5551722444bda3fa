// A file that appears under its name only when it is complete, and never in place of another.
// It is made unnamed in the folder of its name (O_TMPFILE) and linked under the name at the
// end, which fails when the name exists; a program killed before leaves nothing. Where the
// file system has no unnamed files, a hidden name of fixed length (.ruxplay-XXXXXX) beside it
// stands in, then hard-linked or renamed without replacing; that one a SIGKILL leaves.
#pragma once

#include <string>

namespace ruxplay {

class ReplaceGuard;

// The descriptor the file is written through, with the first failed write kept, so that a
// failure a library lets pass is still seen.
struct FileSink {
    int fd = -1;
    int error = 0;    // errno of the first write that failed
    bool end = false; // a read met the end
};

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile() { drop(); }
    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // The guard that every publish of this process and of those forked from it runs under;
    // nullptr (the default) for none.
    static void guardWith(ReplaceGuard* guard);

    // Makes the file for path, open for reading and writing; false with error set if not.
    bool create(const std::string& path, std::string* error);
    FileSink& sink() { return sink_; }
    const FileSink& sink() const { return sink_; }
    // Gives the file its name. replace (-y) lets it take the place of what is there, bar a
    // file the guard says this run made. False with error set, and the file gone, otherwise.
    bool publish(bool replace, std::string* error);
    // The file goes, unless it was published.
    void drop();

private:
    std::string path_;
    FileSink sink_;
    std::string hidden_; // "" for an unnamed file
};

} // namespace ruxplay
