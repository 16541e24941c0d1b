/*
 * Renders the check chart by sending an all-black size×size frame through the session with check
 * mode on. It then converts the result to an 8-bit image with the given matrix, using a thread
 * pool, and writes it as PNG to a file or to standard output.
 */
#include <signal.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

#include "tools/commands.h"
#include "tools/convert.h"
#include "tools/png_io.h"
#include "tools/standard_streams.h"
#include "tools/work_pool.h"

namespace qvtool {

void RenderChart(Session& session, int32_t size, Matrix matrix, const std::string& pngPath) {
    if (size < 1 || size > 8192) throw std::runtime_error("chart size must be 1 .. 8192");
    // At most 8192 × 8192, or about 67 million pixels. The picture comes from check mode, not from
    // these black values.
    std::vector<Pixel> pixels(static_cast<size_t>(size) * size, Pixel{0, 0, 0});
    TurnOn(session, qv::kCheckMode, "the chart");
    session.Process({pixels.data(), pixels.size(), size, size, size});
    WorkPool pool(DefaultThreads());
    const Image image = PixelsToImage(pixels.data(), size, size, matrix, 8, &pool);
    if (pngPath != "-") {
        WritePng(pngPath, image);
        return;
    }
    if (WasClosedAtStart(STDOUT_FILENO)) throw std::runtime_error("standard output is closed");
    signal(SIGPIPE, SIG_IGN);  // a reader that goes away is a write error with a message
    WritePng(stdout, "standard output", image);
    FinishStandardOutput();
}

}  // namespace qvtool
