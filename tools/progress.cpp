/*
 * Draws a one-line counter on standard error. Frame counts every frame and records the bytes read
 * even when disabled, but redraws at most once per 250 ms; Finish draws once more, ends the line
 * and turns drawing off, so a second Finish prints nothing.
 */
#include "tools/progress.h"

#include <unistd.h>

#include <cstdio>

namespace qvtool {

Progress::Progress(bool enabled, int64_t totalBytes)
    : enabled_(enabled), totalBytes_(totalBytes), start_(std::chrono::steady_clock::now()), lastDraw_(start_) {}

void Progress::Frame(int64_t bytesDone) {
    ++frames_;
    bytesDone_ = bytesDone;
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    // lastDraw_ starts at start_, so the first draw comes only after 250 ms have passed since
    // construction.
    if (now - lastDraw_ >= std::chrono::milliseconds(250)) {
        lastDraw_ = now;
        Draw();
    }
}

void Progress::Finish() {
    if (!enabled_) return;
    Draw();
    std::fputc('\n', stderr);
    enabled_ = false;
}

void Progress::Draw() {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    // The guard keeps a draw at the very first instant from dividing by zero.
    const double fps = seconds > 0 ? static_cast<double>(frames_) / seconds : 0.0;
    if (totalBytes_ > 0) {
        const double share = 100.0 * static_cast<double>(bytesDone_) / static_cast<double>(totalBytes_);
        // The leading \r returns to the start of the line, so each draw overwrites the one before.
        std::fprintf(stderr, "\rqv-gray: %lld frames, %.1f fps, %.0f%% ", static_cast<long long>(frames_), fps, share);
    } else {
        std::fprintf(stderr, "\rqv-gray: %lld frames, %.1f fps ", static_cast<long long>(frames_), fps);
    }
    std::fflush(stderr);
}

bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

}  // namespace qvtool
