#include "tools/progress.h"

#include <unistd.h>

#include <cstdio>

namespace qvtool {

Progress::Progress(bool enabled)
    : enabled_(enabled), start_(std::chrono::steady_clock::now()), lastDraw_(start_) {}

void Progress::Frame() {
    ++frames_;
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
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
    const double fps = seconds > 0 ? static_cast<double>(frames_) / seconds : 0.0;
    std::fprintf(stderr, "\rqv-gray: %lld frames, %.1f fps ", static_cast<long long>(frames_), fps);
    std::fflush(stderr);
}

bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

}  // namespace qvtool
