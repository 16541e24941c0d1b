#include <stdexcept>
#include <vector>

#include "tools/commands.h"
#include "tools/convert.h"
#include "tools/png_io.h"
#include "tools/work_pool.h"

namespace qvtool {

void RenderChart(Session& session, int32_t size, Matrix matrix, const std::string& pngPath) {
    if (size < 1 || size > 8192) throw std::runtime_error("chart size must be 1 .. 8192");
    std::vector<Pixel> pixels(static_cast<size_t>(size) * size, Pixel{0, 0, 0});
    TurnOn(session, qv::kCheckMode, "the chart");
    session.Process({pixels.data(), pixels.size(), size, size, size});
    WorkPool pool(DefaultThreads());
    WritePng(pngPath, PixelsToImage(pixels.data(), size, size, matrix, 8, &pool));
}

}  // namespace qvtool
