// Reading and writing YUV4MPEG2 streams.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tools/y4m.h"

namespace qvtool {
namespace {

// C444 at 8 bits is three one-byte planes, so a frame is 320 * 240 * 3 = 230400 bytes. The header
// line is kept verbatim, newline included, for the writer to copy.
TEST(Y4mHeader, ReadsSizeDepthAndRange) {
    const Y4mFormat f = ParseY4mHeader("YUV4MPEG2 W320 H240 F25:1 Ip A1:1 C444 XYSCSS=444 XCOLORRANGE=LIMITED\n");
    EXPECT_EQ(f.width, 320);
    EXPECT_EQ(f.height, 240);
    EXPECT_EQ(f.bitDepth, 8);
    EXPECT_FALSE(f.alpha);
    EXPECT_EQ(f.range, Range::kLimited);
    EXPECT_EQ(f.FrameBytes(), 320u * 240 * 3);
    EXPECT_EQ(f.header, "YUV4MPEG2 W320 H240 F25:1 Ip A1:1 C444 XYSCSS=444 XCOLORRANGE=LIMITED\n");

    // A p10 sample takes two bytes: 8 * 4 * 3 * 2 = 192 bytes a frame.
    const Y4mFormat deep = ParseY4mHeader("YUV4MPEG2 W8 H4 F10:1 Ip A1:1 C444p10 XYSCSS=444P10 XCOLORRANGE=FULL");
    EXPECT_EQ(deep.bitDepth, 10);
    EXPECT_EQ(deep.range, Range::kFull);
    EXPECT_EQ(deep.FrameBytes(), 8u * 4 * 3 * 2);

    EXPECT_EQ(ParseY4mHeader("YUV4MPEG2 W8 H4 C444p16").bitDepth, 16);
    EXPECT_EQ(ParseY4mHeader("YUV4MPEG2 W8 H4 C444").range, Range::kLimited);  // no XCOLORRANGE
    // The alpha suffix adds a fourth 8-bit plane: 8 * 4 * 4 = 128 bytes.
    const Y4mFormat alpha = ParseY4mHeader("YUV4MPEG2 W8 H4 C444alpha");
    EXPECT_TRUE(alpha.alpha);
    EXPECT_EQ(alpha.FrameBytes(), 8u * 4 * 4);
}

struct BadHeader {
    const char* line;
    const char* problem;  // a part of the message
};

class Y4mBadHeaders : public ::testing::TestWithParam<BadHeader> {};

// A refused header must produce a one-line message that contains the case's fragment.
TEST_P(Y4mBadHeaders, NameTheProblem) {
    try {
        ParseY4mHeader(GetParam().line);
        FAIL() << "accepted " << GetParam().line;
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().problem), std::string::npos) << e.what();
        EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << "one line: " << e.what();
    }
}

// Subsampled formats are refused with a hint to convert to yuv444p. A header with no C tag is read
// as 4:2:0. Any byte other than a space after the magic is shown escaped.
INSTANTIATE_TEST_SUITE_P(
    Cases, Y4mBadHeaders,
    ::testing::Values(BadHeader{"YUV4MPEG2 W8 H4 C420jpeg", "C420jpeg is not supported"},
                      BadHeader{"YUV4MPEG2 W8 H4 C420jpeg", "-pix_fmt yuv444p"},
                      BadHeader{"YUV4MPEG2 W8 H4 C422p10", "-pix_fmt yuv444p"},
                      BadHeader{"YUV4MPEG2 W8 H4 Cmono", "Cmono is not supported"},
                      BadHeader{"YUV4MPEG2 W8 H4", "no colour space, which means 4:2:0"},
                      BadHeader{"YUV4MPEG2 W8 H4 C445", "C445 is unknown"},
                      BadHeader{"YUV4MPEG2 H4 C444", "width (W) or height (H)"},
                      BadHeader{"YUV4MPEG2 W0 H4 C444", "bad width 'W0'"},
                      BadHeader{"YUV4MPEG2 W8x H4 C444", "bad width 'W8x'"},
                      BadHeader{"YUV4MPEG2 W8 H-4 C444", "bad height 'H-4'"},
                      BadHeader{"YUV4MPEG2 W65535 H65535 C444", "larger than qv-gray handles"},
                      BadHeader{"YUV4MPEG3 W8 H4 C444", "not a YUV4MPEG2 stream (it starts with YUV4MPEG3"},
                      BadHeader{"YUV4MPEG2\tW8\tH4\tC444", "YUV4MPEG2 is followed by \\x09 where a space belongs"},
                      BadHeader{"YUV4MPEG2\r\n", "YUV4MPEG2 is followed by \\x0d where a space belongs"},
                      BadHeader{"\x89PNG\r\n", "not a YUV4MPEG2 stream"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// A stream in memory, read through a FILE.
class MemoryFile {
public:
    // fmemopen reads straight from bytes_, so the string must live as long as file_; as the first
    // member declared, it is built before the constructor body runs.
    explicit MemoryFile(const std::string& bytes) : bytes_(bytes) {
        file_ = fmemopen(bytes_.data(), bytes_.size(), "rb");
    }
    ~MemoryFile() { std::fclose(file_); }
    std::FILE* get() { return file_; }

private:
    std::string bytes_;
    std::FILE* file_;
};

// A 2x1 8-bit 4:4:4 stream, so each frame is six bytes: two Y samples, then two Cb, then two Cr.
// The second marker carries a parameter that must survive a round trip.
const std::string kHeader = "YUV4MPEG2 W2 H1 F25:1 Ip A1:1 C444 XYSCSS=444\n";
const std::string kFrame1 = std::string("FRAME\n") + "\x10\xeb" "\x80\x80" "\x80\x80";
const std::string kFrame2 = std::string("FRAME Ixyz\n") + "\x01\x02\x03\x04\x05\x06";

TEST(Y4mReader, ReadsFramesUntilTheStreamEndsBetweenThem) {
    MemoryFile in(kHeader + kFrame1 + kFrame2);
    Y4mReader reader(in.get(), "test");
    Y4mFrame frame;
    ASSERT_TRUE(reader.ReadFrame(frame));
    EXPECT_EQ(frame.header, "FRAME\n");
    // Plane 0, position 1 is the second Y byte of the first frame, 0xeb; later, plane 2 at
    // position 1 is the last byte of frame 2, 6.
    EXPECT_EQ(GetSample(reader.format(), frame.data.data(), 0, 1), 0xeb);
    ASSERT_TRUE(reader.ReadFrame(frame));
    EXPECT_EQ(frame.header, "FRAME Ixyz\n");  // frame parameters kept
    EXPECT_EQ(GetSample(reader.format(), frame.data.data(), 2, 1), 6);
    // A stream ending right after a complete frame yields false, not an error, and framesRead
    // counts only the two complete frames.
    EXPECT_FALSE(reader.ReadFrame(frame));
    EXPECT_EQ(reader.framesRead(), 2);
}

TEST(Y4mReader, AHeaderAloneIsAStreamWithoutFrames) {
    MemoryFile in(kHeader);
    Y4mReader reader(in.get(), "test");
    Y4mFrame frame;
    EXPECT_FALSE(reader.ReadFrame(frame));
}

TEST(Y4mReader, SixteenBitSamplesAreLittleEndian) {
    // Each sample is stored low byte first: 0x34 0x12 reads as 0x1234, and 0xff 0xff as 0xffff.
    const char samples[] = {0x34, 0x12, 0x00, static_cast<char>(0x80), static_cast<char>(0xff), static_cast<char>(0xff)};
    MemoryFile in("YUV4MPEG2 W1 H1 C444p16\nFRAME\n" + std::string(samples, sizeof samples));
    Y4mReader reader(in.get(), "test");
    Y4mFrame frame;
    ASSERT_TRUE(reader.ReadFrame(frame));
    EXPECT_EQ(GetSample(reader.format(), frame.data.data(), 0, 0), 0x1234);
    EXPECT_EQ(GetSample(reader.format(), frame.data.data(), 1, 0), 0x8000);
    EXPECT_EQ(GetSample(reader.format(), frame.data.data(), 2, 0), 0xffff);
}

struct BrokenStream {
    const char* name;
    std::string bytes;
    int completeFrames;   // frames read before the fault
    const char* problem;  // a part of the message
};

class Y4mBrokenStreams : public ::testing::TestWithParam<BrokenStream> {};

// The reader must return every complete frame before the fault, then throw a message naming the
// fault and the file name given to the constructor.
TEST_P(Y4mBrokenStreams, DeliverTheCompleteFramesThenNameTheFault) {
    const BrokenStream& c = GetParam();
    MemoryFile in(c.bytes);
    Y4mReader reader(in.get(), "clip.y4m");
    Y4mFrame frame;
    for (int i = 0; i < c.completeFrames; ++i) ASSERT_TRUE(reader.ReadFrame(frame));
    try {
        reader.ReadFrame(frame);
        FAIL() << "no fault reported";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(c.problem), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("clip.y4m"), std::string::npos) << e.what();
    }
}

// kFrame2.substr(0, 14) keeps its 11-byte marker line and 3 of 6 samples, hence "3 of 6 bytes".
// kFrame1.substr(6) drops "FRAME\n", leaving just the samples. Frames are counted from 1, and 5000
// bytes without a newline trips the line limit.
INSTANTIATE_TEST_SUITE_P(
    Cases, Y4mBrokenStreams,
    ::testing::Values(BrokenStream{"TruncatedFrame", kHeader + kFrame1 + kFrame2.substr(0, 14), 1, "frame 2 is truncated (3 of 6 bytes)"},
                      BrokenStream{"CutFrameLine", kHeader + kFrame1 + "FRA", 1, "stream ends inside the frame 2 line"},
                      BrokenStream{"BadFirstMarker", kHeader + "FRAMEX\n" + kFrame1.substr(6), 0,
                                   "frame 1: FRAME is followed by X where a space or the end of the line belongs"},
                      BrokenStream{"CrLfMarker", kHeader + "FRAME\r\n" + kFrame1.substr(6), 0,
                                   "frame 1: FRAME is followed by \\x0d where a space or the end of the line belongs"},
                      BrokenStream{"TabInMarker", kHeader + kFrame1 + "FRAME\tIp\n" + kFrame1.substr(6), 1,
                                   "frame 2: FRAME is followed by \\x09"},
                      BrokenStream{"BadSecondMarker", kHeader + kFrame1 + "garbage\n", 1,
                                   "frame 2 does not start with FRAME (it starts with garba"},
                      BrokenStream{"EndlessLine", kHeader + kFrame1 + std::string(5000, 'F'), 1, "line is too long"}),
    [](const auto& info) { return std::string(info.param.name); });

// The frame buffer grows with the bytes that arrive, not with what the header promises.
TEST(Y4mReader, AHugeFrameCutOffTakesMemoryForTheBytesThatCame) {
    // The header promises 8192 * 8192 * 3 * 2 = 402653184 bytes a frame, but only 3 << 20 =
    // 3145728 arrive.
    MemoryFile in("YUV4MPEG2 W8192 H8192 C444p16\nFRAME\n" + std::string(3 << 20, '\x01'));
    Y4mReader reader(in.get(), "huge.y4m");
    Y4mFrame frame;
    try {
        reader.ReadFrame(frame);
        FAIL() << "no fault reported";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("frame 1 is truncated (3145728 of 402653184 bytes)"), std::string::npos)
            << e.what();
    }
    // Under 8 MiB of capacity shows the reader never reserved the promised 384 MiB up front.
    EXPECT_LE(frame.data.capacity(), size_t{8} << 20);
}

struct RangeChange {
    const char* header;
    Range range;
    const char* expected;
};

class Y4mRangeTag : public ::testing::TestWithParam<RangeChange> {};

// Every XCOLORRANGE tag is rewritten, even a bad value. A tag is appended before the newline only
// when none exists and the range is full, because no tag already means limited. Spacing and tag
// order stay as they were.
TEST_P(Y4mRangeTag, TheHeaderNamesTheRangeUsed) {
    Y4mFormat f = ParseY4mHeader(GetParam().header);
    SetY4mRange(f, GetParam().range);
    EXPECT_EQ(f.range, GetParam().range);
    EXPECT_EQ(f.header, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Y4mRangeTag,
    ::testing::Values(
        RangeChange{"YUV4MPEG2 W2 H1 C444 XCOLORRANGE=FULL\n", Range::kLimited, "YUV4MPEG2 W2 H1 C444 XCOLORRANGE=LIMITED\n"},
        RangeChange{"YUV4MPEG2 W2 H1 C444\n", Range::kFull, "YUV4MPEG2 W2 H1 C444 XCOLORRANGE=FULL\n"},
        RangeChange{"YUV4MPEG2 W2 H1 C444\n", Range::kLimited, "YUV4MPEG2 W2 H1 C444\n"},  // none means limited
        RangeChange{"YUV4MPEG2 W2 H1 XCOLORRANGE=FULL C444 F25:1\n", Range::kFull,
                    "YUV4MPEG2 W2 H1 XCOLORRANGE=FULL C444 F25:1\n"},
        RangeChange{"YUV4MPEG2 W2  H1 XCOLORRANGE=LIMITED C444 XCOLORRANGE=odd\n", Range::kFull,
                    "YUV4MPEG2 W2  H1 XCOLORRANGE=FULL C444 XCOLORRANGE=FULL\n"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// The constructor reads the header itself, so PNG bytes, empty input and a header with no newline
// all throw before any frame is read.
TEST(Y4mReader, RejectsInputThatIsNotAStream) {
    MemoryFile png("\x89PNG\r\n\x1a\n and more bytes that are not a header at all");
    EXPECT_THROW(Y4mReader(png.get(), "x"), std::runtime_error);
    MemoryFile empty("");
    EXPECT_THROW(Y4mReader(empty.get(), "x"), std::runtime_error);
    MemoryFile unterminated("YUV4MPEG2 W2 H1 C444");
    EXPECT_THROW(Y4mReader(unterminated.get(), "x"), std::runtime_error);
}

// A round trip must return the input exactly, including the stream header and the frame parameters
// in "FRAME Ixyz".
TEST(Y4mWriter, WritesHeaderAndFramesBackByteForByte) {
    const std::string stream = kHeader + kFrame1 + kFrame2;
    MemoryFile in(stream);
    Y4mReader reader(in.get(), "in");
    char* buffer = nullptr;
    size_t size = 0;
    // open_memstream updates buffer and size only on flush or close, so they are read after
    // fclose; the inner block ends the writer before that.
    std::FILE* out = open_memstream(&buffer, &size);
    {
        Y4mWriter writer(out, "out", reader.format());
        Y4mFrame frame;
        while (reader.ReadFrame(frame)) writer.WriteFrame(frame);
    }
    std::fclose(out);
    EXPECT_EQ(std::string(buffer, size), stream);
    // open_memstream allocates the buffer with malloc, so the caller frees it.
    std::free(buffer);
}

}  // namespace
}  // namespace qvtool
