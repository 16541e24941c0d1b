/*
 * Reads and writes YUV4MPEG2 streams of 4:4:4 frames. ParseY4mHeader checks the stream header and
 * keeps its text, so that a writer can reproduce it, and SetY4mRange rewrites its range tag.
 * Y4mReader reads the header when constructed, then one FRAME line and its raw samples per
 * ReadFrame call. Y4mWriter writes the header when constructed and flushes after every frame.
 * Failures throw std::runtime_error naming the stream.
 */
#include "tools/y4m.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <new>
#include <stdexcept>

#include "host/escape.h"
#include "tools/work_pool.h"

namespace qvtool {
namespace {

constexpr std::string_view kMagic = "YUV4MPEG2";
constexpr std::string_view kFrame = "FRAME";
// Caps the header and FRAME lines; ReadLine fails once a line reaches this length without a
// newline.
constexpr size_t kMaxLine = 4096;
constexpr int64_t kMaxPixels = int64_t{1} << 26;  // 8192 x 8192
// The first buffer size, 64 KiB, used for a frame whose input length cannot be known in advance.
constexpr size_t kFirstChunk = size_t{64} << 10;

[[noreturn]] void Fail(const std::string& message) { throw std::runtime_error(message); }

// The bytes a regular file holds past the reading position; 0 for anything else.
uint64_t BytesLeft(std::FILE* f) {
    // Pipes and devices give 0, so ReadFrame grows its buffer as bytes arrive instead of trusting
    // the header.
    struct stat st {};
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    const long at = std::ftell(f);
    return at >= 0 && st.st_size > at ? static_cast<uint64_t>(st.st_size - at) : 0;
}

int32_t ParseDimension(std::string_view token, const char* what) {
    int32_t v = 0;
    // The +1 skips the tag letter, and the whole rest must be digits: "W640x" fails because
    // parsing stops at the x.
    const auto [end, ec] = std::from_chars(token.data() + 1, token.data() + token.size(), v);
    if (ec != std::errc() || end != token.data() + token.size() || v <= 0 || v > 65535) {
        Fail("YUV4MPEG2 header has a bad " + std::string(what) + " '" + qvhost::EscapeBytes(token) + "'");
    }
    return v;
}

void ParseColourSpace(std::string_view cs, Y4mFormat& f) {
    static constexpr struct {
        std::string_view name;
        int depth;
        bool alpha;
    } kAccepted[] = {{"444", 8, false},     {"444alpha", 8, true}, {"444p9", 9, false},  {"444p10", 10, false},
                     {"444p12", 12, false}, {"444p14", 14, false}, {"444p16", 16, false}};
    // Only exact names pass: "444p10" gives depth 10 without alpha, while "444p10x" falls through
    // to the errors below.
    for (const auto& a : kAccepted) {
        if (cs == a.name) {
            f.bitDepth = a.depth;
            f.alpha = a.alpha;
            return;
        }
    }
    // The prefix only chooses the message; both branches fail.
    const bool subsampled = cs.starts_with("420") || cs.starts_with("422") || cs.starts_with("411") ||
                            cs.starts_with("mono");
    if (subsampled) {
        Fail("YUV4MPEG2 colour space C" + qvhost::EscapeBytes(cs) +
             " is not supported: qv-gray needs 4:4:4 (convert with ffmpeg -pix_fmt yuv444p)");
    }
    Fail("YUV4MPEG2 colour space C" + qvhost::EscapeBytes(cs) +
         " is unknown: qv-gray needs 4:4:4 (convert with ffmpeg -pix_fmt yuv444p)");
}

}  // namespace

Y4mFormat ParseY4mHeader(std::string_view line) {
    // The line is taken with or without its newline; the kept header always ends in exactly one.
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (!line.starts_with(kMagic)) {
        Fail("not a YUV4MPEG2 stream (it starts with " + qvhost::EscapeBytes(line.substr(0, kMagic.size())) +
             ", not YUV4MPEG2)");
    }
    // A bare "YUV4MPEG2" passes this check, then fails later for lacking W and H.
    if (line.size() > kMagic.size() && line[kMagic.size()] != ' ') {
        Fail("YUV4MPEG2 header: YUV4MPEG2 is followed by " + qvhost::EscapeBytes(line.substr(kMagic.size(), 1)) +
             " where a space belongs");
    }
    Y4mFormat f;
    bool colourSpaceGiven = false;
    std::string_view rest = line.substr(kMagic.size());
    while (!rest.empty()) {
        // Runs of spaces are skipped, so token is never empty and token[0] is always there.
        const size_t start = rest.find_first_not_of(' ');
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        const size_t end = rest.find(' ');
        const std::string_view token = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
        switch (token[0]) {
            case 'W': f.width = ParseDimension(token, "width"); break;
            case 'H': f.height = ParseDimension(token, "height"); break;
            case 'C':
                ParseColourSpace(token.substr(1), f);
                colourSpaceGiven = true;
                break;
            case 'X':
                // Other X tokens are ignored; with several range tags, the last one wins.
                if (token == "XCOLORRANGE=FULL") f.range = Range::kFull;
                if (token == "XCOLORRANGE=LIMITED") f.range = Range::kLimited;
                break;
            default: break;  // frame rate, interlacing, aspect, comments: carried along in the header
        }
    }
    if (f.width == 0 || f.height == 0) Fail("YUV4MPEG2 header lacks the width (W) or height (H)");
    if (!colourSpaceGiven) {
        Fail("YUV4MPEG2 header gives no colour space, which means 4:2:0: qv-gray needs 4:4:4 "
             "(convert with ffmpeg -pix_fmt yuv444p)");
    }
    // Computed in 64 bits because 65535 x 65535 does not fit in int32_t.
    if (static_cast<int64_t>(f.width) * f.height > kMaxPixels) {
        Fail("YUV4MPEG2 frame " + std::to_string(f.width) + "x" + std::to_string(f.height) +
             " is larger than qv-gray handles (" + std::to_string(kMaxPixels) + " pixels)");
    }
    // Frame rate, aspect and other tokens survive here for the writer.
    f.header = std::string(line) + "\n";
    return f;
}

void SetY4mRange(Y4mFormat& format, Range range) {
    format.range = range;
    const std::string tag = range == Range::kFull ? "XCOLORRANGE=FULL" : "XCOLORRANGE=LIMITED";
    std::string header;
    bool tagged = false;
    std::string_view rest(format.header);
    if (rest.ends_with('\n')) rest.remove_suffix(1);
    // Splits on single spaces and rebuilds in order, putting tag in place of every XCOLORRANGE=
    // token.
    while (!rest.empty()) {
        const size_t end = rest.find(' ');
        const std::string_view token = rest.substr(0, end);
        const bool isRange = token.starts_with("XCOLORRANGE=");
        header += isRange ? std::string_view(tag) : token;
        tagged = tagged || isRange;
        if (end == std::string_view::npos) break;
        header += ' ';
        rest.remove_prefix(end + 1);
    }
    // No tag means limited range, so only full range needs one added.
    if (!tagged && range == Range::kFull) header += " " + tag;
    format.header = header + "\n";
}

Y4mReader::Y4mReader(std::FILE* in, std::string name) : in_(in), name_(std::move(name)) {
    const std::optional<std::string> line = ReadLine("header");
    if (!line) Fail(name_ + ": empty input, no YUV4MPEG2 header");
    try {
        format_ = ParseY4mHeader(*line);
    } catch (const std::runtime_error& e) {
        // The parser's message gets the stream name in front.
        Fail(name_ + ": " + e.what());
    }
}

std::optional<std::string> Y4mReader::ReadLine(const char* what) {
    std::string line;
    for (;;) {
        const int c = std::getc(in_);
        if (c == EOF) {
            if (std::ferror(in_)) Fail("cannot read " + name_ + ": " + std::strerror(errno));
            // Input ending before any byte of a line is a clean end; ending inside a line is
            // truncation.
            if (line.empty()) return std::nullopt;
            Fail(name_ + ": stream ends inside the " + std::string(what) + " line");
        }
        line.push_back(static_cast<char>(c));
        // The magic is checked as soon as nine bytes have arrived, so other data fails at once
        // instead of after up to kMaxLine bytes.
        if (line.size() == kMagic.size() && what == std::string_view("header") && line != kMagic) {
            Fail(name_ + ": not a YUV4MPEG2 stream (it starts with " + qvhost::EscapeBytes(line) + ", not YUV4MPEG2)");
        }
        if (c == '\n') return line;
        if (line.size() >= kMaxLine) Fail(name_ + ": " + std::string(what) + " line is too long (malformed stream)");
    }
}

bool Y4mReader::fromFile() const {
    struct stat st {};
    return fstat(fileno(in_), &st) == 0 && S_ISREG(st.st_mode);
}

bool Y4mReader::ReadFrame(Y4mFrame& frame) {
    const std::string frameName = "frame " + std::to_string(frames_ + 1);
    const std::optional<std::string> line = ReadLine(frameName.c_str());
    if (!line) return false;
    if (!line->starts_with(kFrame)) {
        Fail(name_ + ": " + frameName + " does not start with FRAME (it starts with " +
             qvhost::EscapeBytes(std::string_view(*line).substr(0, kFrame.size())) + "; malformed stream)");
    }
    // This index always exists: the line starts with FRAME and ends in a newline, so "FRAME\n" has
    // the newline there.
    if ((*line)[kFrame.size()] != ' ' && (*line)[kFrame.size()] != '\n') {
        Fail(name_ + ": " + frameName + ": FRAME is followed by " +
             qvhost::EscapeBytes(std::string_view(*line).substr(kFrame.size(), 1)) +
             " where a space or the end of the line belongs (malformed stream)");
    }
    frame.header = *line;
    // The buffer grows with the bytes that arrive, so a header that promises a
    // huge frame costs memory only once that much data is there; a file that
    // holds the whole frame has it read in one piece.
    const size_t bytes = format_.FrameBytes();
    // Starts from the capacity left by an earlier frame, or 64 KiB, never above the frame size, so
    // a reused Y4mFrame skips the regrowth.
    size_t have = std::min(bytes, std::max(frame.data.capacity(), kFirstChunk));
    // A regular file that holds the whole frame gets it allocated and read in one piece.
    if (have < bytes && BytesLeft(in_) >= bytes) have = bytes;
    size_t got = 0;
    for (;;) {
        try {
            frame.data.resize(have);
        } catch (const std::bad_alloc&) {
            Fail(name_ + ": " + frameName + " (" + std::to_string(format_.width) + "x" +
                 std::to_string(format_.height) + ", " + std::to_string(format_.bitDepth) + "-bit) needs " +
                 std::to_string(bytes) + " bytes, more memory than is available");
        }
        // Huge pages are requested only when the full-size buffer exists before any read into it.
        if (have == bytes && got == 0) AskForHugePages(frame.data.data(), bytes);
        got += std::fread(frame.data.data() + got, 1, have - got, in_);
        // A short read means the end of input or an error. Otherwise the buffer doubles: for a
        // frame of 200 KiB it holds 64, then 128, then 200 KiB.
        if (got < have || have == bytes) break;
        have = std::min(bytes, 2 * have);
    }
    if (got != bytes) {
        if (std::ferror(in_)) Fail("cannot read " + name_ + ": " + std::strerror(errno));
        Fail(name_ + ": " + frameName + " is truncated (" + std::to_string(got) + " of " + std::to_string(bytes) +
             " bytes)");
    }
    ++frames_;
    return true;
}

Y4mWriter::Y4mWriter(std::FILE* out, std::string name, const Y4mFormat& format)
    : out_(out), name_(std::move(name)), frameBytes_(format.FrameBytes()) {
    Write(format.header.data(), format.header.size());
    if (std::fflush(out_) != 0) Fail("cannot write " + name_ + ": " + std::strerror(errno));
}

void Y4mWriter::WriteFrame(const Y4mFrame& frame) {
    // Any other size would give readers of the stream a frame of the wrong length.
    if (frame.data.size() != frameBytes_) throw std::logic_error("frame size does not match the stream");
    Write(frame.header.data(), frame.header.size());
    Write(frame.data.data(), frame.data.size());
    // Each frame is flushed whole, so a consumer downstream receives it without waiting for the
    // next one.
    if (std::fflush(out_) != 0) Fail("cannot write " + name_ + ": " + std::strerror(errno));
}

void Y4mWriter::Write(const void* bytes, size_t size) {
    if (std::fwrite(bytes, 1, size, out_) != size) Fail("cannot write " + name_ + ": " + std::strerror(errno));
}

}  // namespace qvtool
