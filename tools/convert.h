// PNG pictures to and from the filter's pixels (YUV4MPEG2 frames go through
// picture/sample_planes.h).
//
// Going in, every pixel is mapped to the filter's scale. Coming back only
// pixels whose filter value changed are mapped back, so a picture the filter
// leaves alone comes out byte for byte as it came in.
#pragma once

#include <cstdint>
#include <vector>

#include "picture/colour.h"
#include "picture/sample_scale.h"
#include "filter/pixel.h"
#include "tools/png_io.h"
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

// Renders filter pixels (width x height, packed) as an RGB image.
Image PixelsToImage(const Pixel* pixels, uint32_t width, uint32_t height, Matrix matrix, int bitDepth = 8,
                    WorkPool* pool = nullptr);

}  // namespace qvtool
