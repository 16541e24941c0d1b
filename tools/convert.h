// PNG pictures to and from the filter's pixels (YUV4MPEG2 frames go through
// picture/sample_planes.h).
//
// Going in, every pixel is mapped to the filter's scale. Coming back only
// pixels whose filter value changed are mapped back, so a picture the filter
// leaves alone comes out byte for byte as it came in.
#pragma once

#include <cstdint>
#include <vector>

#include <memory>

#include "picture/colour.h"
#include "picture/frame.h"
#include "picture/rgb.h"
#include "picture/sample_scale.h"
#include "filter/pixel.h"
#include "tools/png_io.h"
#include "tools/session.h"
#include "tools/y4m.h"

namespace qvtool {

using qv::Matrix;

class WorkPool;

// The picture conversions below run in slices on pool when one is given.

// R'G'B' samples to filter pixels with the matrix (alpha ignored).
std::vector<Pixel> ImageToPixels(const Image& image, Matrix matrix, WorkPool* pool = nullptr);

// Writes back into image the R'G'B' of each pixel whose filter value differs
// from before (ImageToPixels of image as it is); alpha is kept. Returns the
// pixels touched.
size_t StoreChangedPixels(const std::vector<Pixel>& before, const std::vector<Pixel>& pixels, Matrix matrix,
                          Image& image, WorkPool* pool = nullptr);

// The core's conversions for frames whose pixels go through the plug-in.
struct FrameFilterFree {
    void operator()(qv::FrameFilter* filter) const { qv::FrameFilter::Destroy(filter); }
};
using FrameFilterHolder = std::unique_ptr<qv::FrameFilter, FrameFilterFree>;
// Throws std::runtime_error when there is no memory.
FrameFilterHolder MakeFrameFilter();
// Runs the job's bands on pool's threads (on the calling one without a pool).
void RunJob(WorkPool* pool, const qv::FrameJob& job);
// Pixels per band of rows that go through the plug-in together: enough for
// every thread of pool to take a band of the core's, few enough that their
// pixels stay in the caches.
size_t PluginBandPixels(const WorkPool* pool);

// Filters a decoded picture's rows in place as they arrive: the core converts
// them to pixels, the plug-in filters those, and the core stores back what it
// changed; the one place where the PNG path calls the core. Outside check
// mode the plug-in judges every pixel on its own (as the frei0r plug-in
// relies on too), so it is called over bands of rows as they are decoded, and
// only their pixels are held; in check mode the chart spans the frame, which
// goes through whole once every row has arrived. The samples as they were are
// converted again where the store needs them, rather than kept in a copy.
class PngRowFilter {
public:
    PngRowFilter(Session& session, Matrix matrix, PngRows& rows, WorkPool* pool);
    // Rows [0, decoded) hold their samples; filters what it can and returns
    // the rows that are final (all of them once decoded is the height).
    uint32_t Rows(uint32_t decoded);

private:
    void Band(uint32_t first, uint32_t end);

    Session& session_;
    const Matrix matrix_;
    PngRows& rows_;
    WorkPool* pool_;
    uint32_t bandRows_;
    uint32_t done_ = 0;
    qv::PixelBuffer pixels_;
    FrameFilterHolder frames_;
};

// Renders filter pixels (width x height, packed) as an RGB image.
Image PixelsToImage(const Pixel* pixels, uint32_t width, uint32_t height, Matrix matrix, int bitDepth = 8,
                    WorkPool* pool = nullptr);

}  // namespace qvtool
