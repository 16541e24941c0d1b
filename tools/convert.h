// Frames in file formats to and from the filter's pixels.
//
// Going in, every sample is mapped to the filter's scale. Coming back only
// what the filter changed is mapped back: a YUV4MPEG2 component, or a PNG
// pixel, whose filter value is unchanged keeps its original samples, so a
// frame the filter leaves alone comes out byte for byte as it came in.
#pragma once

#include <cstdint>
#include <vector>

#include "plugin/host_records.h"
#include "picture/colour.h"
#include "tools/png_io.h"
#include "picture/sample_scale.h"
#include "tools/y4m.h"

namespace qvtool {

using qv::Matrix;
using qv::Rgb;
using qv::FromRgb;
using qv::ToRgb;
using qv::Quantise;
using qv::Range;
using qv::SampleScale;
using qv::ScaleFor;


// YUV4MPEG2 frames of one format; the filter value of every possible sample is
// looked up. A sample above the depth's maximum has the maximum's filter value,
// so it is kept as it is unless the filter changes the pixel.
class Y4mConverter {
public:
    Y4mConverter(const Y4mFormat& format, const SampleScale& scale);

    // data holds one frame's planes; pixels receives PlaneSamples() pixels.
    void ToPixels(const uint8_t* data, Pixel* pixels) const;

    // Writes back into data each Y, Cb or Cr sample whose filter value differs
    // from the one data gives now. Returns the number of pixels touched.
    size_t StoreChanged(const Pixel* pixels, uint8_t* data) const;

private:
    template <int Bytes>
    void ToPixelsOf(const uint8_t* data, Pixel* pixels) const;
    template <int Bytes>
    size_t StoreChangedOf(const Pixel* pixels, uint8_t* data) const;

    Y4mFormat format_;
    SampleScale scale_;
    std::vector<int16_t> luma_, chroma_;  // indexed by sample
};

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
