// The progress bar of render and batch render, drawn on stderr when it is a terminal.
#pragma once

#include <cstdint>
#include <string>

namespace ruxplay {

// Columns of the terminal on stderr; 80 when it cannot be told.
int terminalWidth();

// One line, redrawn in place when the percentage changes, cleared when done.
class ProgressBar {
public:
    explicit ProgressBar(std::string label, bool enabled = true);
    ~ProgressBar() { finish(); }
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    // done and total are frames at rate; the text shows both as times.
    void update(uint64_t done, uint64_t total, uint32_t rate);
    void draw(uint64_t done, uint64_t total, const std::string& text);
    void finish();

private:
    std::string label_;
    bool enabled_;
    bool drawn_ = false;
    int shown_ = -1;
};

} // namespace ruxplay
