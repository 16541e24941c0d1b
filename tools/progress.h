// A progress line on standard error for streams: frames done, frames per
// second and, when the input's size is known, the share of it done; redrawn in
// place a few times a second. Silent unless enabled.
#pragma once

#include <chrono>
#include <cstdint>

namespace qvtool {

class Progress {
public:
    // totalBytes: the input's size, or 0 when it is not known (a pipe).
    explicit Progress(bool enabled, int64_t totalBytes = 0);
    // Counts one more frame done; bytesDone: the input read up to its end.
    void Frame(int64_t bytesDone = 0);
    // Draws the final count and ends the line.
    void Finish();

private:
    void Draw();

    bool enabled_;
    int64_t frames_ = 0;
    int64_t totalBytes_, bytesDone_ = 0;
    std::chrono::steady_clock::time_point start_, lastDraw_;
};

// True when standard error is a terminal.
bool StderrIsTerminal();

}  // namespace qvtool
