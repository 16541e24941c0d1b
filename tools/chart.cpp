#include <stdexcept>
#include <vector>

#include "tools/commands.h"
#include "tools/png_io.h"

namespace qvtool {

void RenderChart(Session& session, int32_t size, Matrix matrix, const std::string& pngPath) {
    if (size < 1 || size > 8192) throw std::runtime_error("chart size must be 1 .. 8192");
    std::vector<Pixel> pixels(static_cast<size_t>(size) * size, Pixel{0, 0, 0});
    session.checks[qv::kCheckMode] = 1;
    session.Process({pixels.data(), pixels.size(), size, size, size});

    Image image;
    image.width = image.height = static_cast<uint32_t>(size);
    image.samples.reserve(pixels.size() * 3);
    for (const Pixel& p : pixels) {
        const Rgb c = ToRgb(p, matrix);
        image.samples.push_back(Quantise(c.r, 255));
        image.samples.push_back(Quantise(c.g, 255));
        image.samples.push_back(Quantise(c.b, 255));
    }
    WritePng(pngPath, image);
}

}  // namespace qvtool
