// The qv-gray commands, each driving the plug-in as a host does.
#pragma once

#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>

#include "picture/colour.h"
#include "picture/frame.h"
#include "picture/sample_scale.h"
#include "tools/session.h"

namespace qvtool {

using qv::Matrix;
using qv::Range;

// Prints the filter table as a person reads it, texts converted to UTF-8.
void Describe(const qvhost::TableInfo& table, std::ostream& out);

// Renders the check chart (size x size, check mode on) through the filter and
// writes it as PNG to a file, or to standard output for "-".
void RenderChart(Session& session, int32_t size, Matrix matrix, const std::string& pngPath);

struct ApplyOptions {
    std::string input;   // a file, or "-" for standard input
    std::string output;  // a file, or "-" for standard output
    Matrix matrix = Matrix::kBt601;  // PNG only
    std::optional<Range> range;      // YUV4MPEG2 only; default: what the header says
    bool progress = false;           // a progress line on standard error for streams
    int threads = 0;                 // threads at work; 0: one per core
    qv::AlphaKey key = qv::AlphaKey::kNone;  // PNG and JPEG: kGray or kAllButGray write R'G'B'A with the key
    int32_t keySoftness = 0;                 // 0 .. qv::kMaxKeySoftness
};

// Filters a YUV4MPEG2 stream or a PNG still (told apart by their first bytes)
// into output of the same format, one frame at a time through the plug-in.
// Files are written under a temporary name and renamed when complete; if the
// input stream breaks off, the frames completed before are still delivered
// and the fault is thrown afterwards. Throws std::runtime_error naming the problem.
void Apply(Session& session, const ApplyOptions& options);

// An input stream that broke off after its header: the frames before the fault are complete.
struct StreamBrokeOff : std::runtime_error {
    StreamBrokeOff(const std::string& message, int64_t framesWritten)
        : std::runtime_error(message), framesWritten(framesWritten) {}
    int64_t framesWritten;
};

// Filters a YUV4MPEG2 stream frame by frame: read, filter, write, flush;
// with threads other than 1, several frames at once (tools/pipeline.h), in
// order. Returns the number of frames written. A malformed or truncated frame
// throws StreamBrokeOff after every complete frame before it has been written.
int64_t ApplyToY4m(Session& session, std::FILE* in, const std::string& inName, std::FILE* out,
                   const std::string& outName, std::optional<Range> range, bool progress, int threads = 1);

}  // namespace qvtool
