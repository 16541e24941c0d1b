// A progress line on standard error for streams: frames done and frames per
// second, redrawn in place a few times a second. Silent unless enabled.
#pragma once

#include <chrono>
#include <cstdint>

namespace qvtool {

class Progress {
public:
    explicit Progress(bool enabled);
    // Counts one more frame done.
    void Frame();
    // Draws the final count and ends the line.
    void Finish();

private:
    void Draw();

    bool enabled_;
    int64_t frames_ = 0;
    std::chrono::steady_clock::time_point start_, lastDraw_;
};

// True when standard error is a terminal.
bool StderrIsTerminal();

}  // namespace qvtool
