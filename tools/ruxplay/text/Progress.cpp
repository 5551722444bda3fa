/*
 * Draws one status line on stderr and keeps it up to date. update turns frame counts into clock
 * text for draw, which skips work until the whole percentage changes; finish wipes the line.
 */
#include "text/Progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

#include "text/ShownText.h"
#include "text/Text.h"

namespace ruxplay {

int terminalWidth() {
    winsize ws{};
    // A terminal that reports 20 columns or fewer, 0 included, is treated as 80 wide.
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 20)
        return ws.ws_col;
    return 80;
}

ProgressBar::ProgressBar(std::string label, bool enabled)
    : label_(std::move(label)), enabled_(enabled && isatty(STDERR_FILENO) != 0) {}

void ProgressBar::update(uint64_t done, uint64_t total, uint32_t rate) {
    if (!enabled_ || total == 0)
        return;
    draw(done, total,
         formatClock(framesToTicks(done, rate)) + " / " + formatClock(framesToTicks(total, rate)) +
             "  " + label_);
}

void ProgressBar::draw(uint64_t done, uint64_t total, const std::string& text) {
    if (!enabled_ || total == 0)
        return;
    const int percent = static_cast<int>(done * 100 / total);
    if (percent == shown_)
        return;
    shown_ = percent;
    constexpr int kWidth = 30;
    // Integer division rounds down: 50% fills 15 of the 30 cells, 99% fills 29.
    const int filled = percent * kWidth / 100;
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(kWidth - filled), '-');
    // Names on a terminal: their controls shown, not obeyed.
    std::string line = "[" + bar + "] " + std::to_string(percent) + "%  " + escapeControls(text);
    // One column stays free so the cursor does not wrap to a new row, from which the carriage
    // return could not reach this line.
    const auto width = static_cast<size_t>(terminalWidth() - 1);
    if (line.size() > width)
        line.resize(width);
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    std::fflush(stderr);
    drawn_ = true;
}

void ProgressBar::finish() {
    if (drawn_)
        std::fprintf(stderr, "\r\033[K");
    drawn_ = false;
    // No real percentage is -1, so the next draw shows even an unchanged value.
    shown_ = -1;
}

} // namespace ruxplay
