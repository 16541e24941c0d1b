// Streams with several frames in flight: the same bytes as one thread, the
// plug-in called one frame at a time and in order, and faults delivered after
// every frame before them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "picture/sample_planes.h"
#include "tools/commands.h"
#include "tools/work_pool.h"
#include "tools/y4m.h"

namespace qvtool {
namespace {

// Takes the plug-in path from QV_TEST_PLUGIN when that variable is set and not empty, and
// otherwise from DefaultPluginPath(); every session opened with OpenSession in this file uses it.
std::string PluginPath() {
    const char* path = std::getenv("QV_TEST_PLUGIN");
    return path && *path ? path : DefaultPluginPath();
}

// Random samples over each plane's whole container; frame k starts with luma sample k.
std::string MakeStream(const char* colourSpace, int depth, int planes, int width, int height, int frames) {
    // The colour space is copied into the header as given, so extra tags such as XCOLORRANGE=FULL
    // can follow the C tag.
    std::string s = "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) + " F25:1 C" +
                    colourSpace + "\n";
    // The seed comes from width and depth alone, and sample 0 of a frame draws no random number.
    // So a stream of five frames is the exact prefix of one of six frames with the same size and
    // depth.
    std::mt19937 random(static_cast<unsigned>(width * depth));
    // Depths above 8 take two bytes per sample, low byte first.
    const int bytes = depth > 8 ? 2 : 1;
    for (int f = 0; f < frames; ++f) {
        s += "FRAME\n";
        for (int k = 0; k < width * height * planes; ++k) {
            // The first sample of frame f is f itself, so the plug-in can tell which frame it was
            // given. Every other sample is masked to depth bits, for example 0..1023 at depth 10.
            const uint32_t v = k == 0 ? static_cast<uint32_t>(f) : random() & ((1u << depth) - 1);
            s.push_back(static_cast<char>(v));
            if (bytes == 2) s.push_back(static_cast<char>(v >> 8));
        }
    }
    return s;
}

struct Result {
    std::string output;
    std::string fault;  // the input broke off; empty when the stream ended cleanly
    std::string error;  // any other fault
};

// Runs ApplyToY4m between in-memory files and sorts its exceptions. StreamBrokeOff is checked
// first and goes to fault; any other std::runtime_error goes to error. Either way, the output
// written before the exception is kept.
Result Filter(Session& session, const std::string& input, int threads) {
    // fmemopen takes a writable buffer, so the input is copied first.
    std::string in = input;
    std::FILE* inFile = fmemopen(in.data(), in.size(), "rb");
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* outFile = open_memstream(&buffer, &size);
    Result r;
    try {
        ApplyToY4m(session, inFile, "in", outFile, "out", std::nullopt, false, threads);
    } catch (const StreamBrokeOff& e) {
        r.fault = e.what();
    } catch (const std::runtime_error& e) {
        r.error = e.what();
    }
    // open_memstream sets buffer and size only on fflush or fclose, so the output is read after
    // closing. The caller then owns the buffer and frees it.
    std::fclose(inFile);
    std::fclose(outFile);
    r.output.assign(buffer, size);
    std::free(buffer);
    return r;
}

// A Y4M sample layout: the C tag, the bits per sample, and the plane count (4 when alpha is
// present).
struct Layout {
    const char* colourSpace;
    int depth;
    int planes;
};

// Frames of 40000 samples: two slices of the conversion each. The native
// plug-in only: the emulated one is driven by the same code, and its runs of
// the command go through several threads too.
constexpr int kWidth = 250, kHeight = 160;

// Each case is one Layout with one thread count.
class ThreadedStream : public ::testing::TestWithParam<std::tuple<Layout, int>> {};

TEST_P(ThreadedStream, SameBytesAsOneThread) {
    const auto [layout, threads] = GetParam();
    const std::string input = MakeStream(layout.colourSpace, layout.depth, layout.planes, kWidth, kHeight, 9);
    // The unary plus turns each captureless lambda into a plain function pointer, so all three
    // share one type. They set the mask box, the make-gray check, or no box.
    for (auto set : {+[](FilterOptions& s) { s.mask = true; }, +[](FilterOptions& s) { s.checks[qv::kMakeGray] = true; },
                     +[](FilterOptions&) {}}) {
        FilterOptions settings;
        set(settings);
        // Each run gets a fresh session: one for the single-thread reference and one for the
        // threaded run.
        Session one = OpenSession(PluginPath(), settings), many = OpenSession(PluginPath(), settings);
        const Result expected = Filter(one, input, 1);
        const Result r = Filter(many, input, threads);
        EXPECT_EQ(r.fault, "");
        // Filtering keeps the stream layout, so the output is exactly as long as the input.
        ASSERT_EQ(r.output.size(), input.size());
        // Because the test uses EXPECT_TRUE on ==, a mismatch reports only false, not two streams
        // of over a megabyte each.
        EXPECT_TRUE(r.output == expected.output);
    }
}

TEST_P(ThreadedStream, ABrokenOffStreamKeepsEveryCompleteFrame) {
    const auto [layout, threads] = GetParam();
    const std::string whole = MakeStream(layout.colourSpace, layout.depth, layout.planes, kWidth, kHeight, 6);
    // The header line, newline included, is parsed only to learn the frame size.
    const Y4mFormat format = ParseY4mHeader(whole.substr(0, whole.find('\n') + 1));
    // Each frame record is the 6-byte FRAME line plus FrameBytes(); five whole records follow the
    // header.
    const size_t fiveFrames = format.header.size() + 5 * (6 + format.FrameBytes());
    FilterOptions mask;
    mask.mask = true;
    Session session = OpenSession(PluginPath(), mask), again = OpenSession(PluginPath(), mask);
    // Dropping the last 7 bytes leaves frame 6 short and frames 1 to 5 whole.
    const Result r = Filter(session, whole.substr(0, whole.size() - 7), threads);

    EXPECT_NE(r.fault.find("frame 6 is truncated"), std::string::npos) << r.fault;
    ASSERT_EQ(r.output.size(), fiveFrames);
    // The five complete frames must equal what one thread makes from a stream that simply ends
    // after them.
    EXPECT_TRUE(r.output == Filter(again, whole.substr(0, fiveFrames), 1).output);
}

// Four layouts by four thread counts give 16 cases, named for example C444p10Threads8.
INSTANTIATE_TEST_SUITE_P(Layouts, ThreadedStream,
                         ::testing::Combine(::testing::Values(Layout{"444", 8, 3}, Layout{"444alpha", 8, 4},
                                                              Layout{"444p10", 10, 3}, Layout{"444p16", 16, 3}),
                                            ::testing::Values(0, 2, 3, 8)),  // 0: the default
                         [](const auto& info) {
                             return std::string("C") + std::get<0>(info.param).colourSpace + "Threads" +
                                    std::to_string(std::get<1>(info.param));
                         });

// Frames too small to share go on one thread whatever was asked: the same bytes all the same.
TEST(SmallFrames, SameBytesWithAnyThreads) {
    // Three sizes, the smallest being a single sample per plane, each with 50 frames of 10-bit
    // 4:4:4.
    for (const auto& [width, height] : {std::pair{1, 1}, std::pair{3, 2}, std::pair{181, 181}}) {
        const std::string input = MakeStream("444p10", 10, 3, width, height, 50);
        FilterOptions mask;
        mask.mask = true;
        Session one = OpenSession(PluginPath(), mask);
        const Result expected = Filter(one, input, 1);
        ASSERT_EQ(expected.output.size(), input.size());
        // 0 takes the default thread count and 8 asks for many threads. Both must give the
        // single-thread bytes.
        for (int threads : {0, 8}) {
            Session many = OpenSession(PluginPath(), mask);
            EXPECT_TRUE(Filter(many, input, threads).output == expected.output) << width << "x" << height << ", " << threads;
        }
    }
}

// Frames of many bands of rows give the bytes of each whole frame converted,
// filtered at once and stored back, with each set of boxes and any threads.
TEST(BigFrames, BandsGiveTheBytesOfTheWholeFrame) {
    const int width = 700, height = 300;
    const std::string input = MakeStream("444p10", 10, 3, width, height, 2);
    const std::string header = input.substr(0, input.find('\n') + 1);
    const Y4mFormat format = ParseY4mHeader(header);
    // The reference converts each frame with the same 10-bit converter and range scale that
    // ApplyToY4m is compared against.
    const qv::SampleConverter convert(10, ScaleFor(10, format.range));
    // n is the number of samples in one plane: 700 × 300 = 210000.
    const size_t n = format.PlaneSamples(), frameBytes = format.FrameBytes();
    for (const char* box : {"mask", "make gray", "check mode"}) {
        FilterOptions options;
        // Exactly one box is on per pass, chosen by comparing the label.
        options.mask = box == std::string("mask");
        options.checks[qv::kMakeGray] = box == std::string("make gray");
        options.checks[qv::kCheckMode] = box == std::string("check mode");
        Session whole = OpenSession(PluginPath(), options);
        std::string expected = input;
        std::vector<Pixel> pixels(n);
        // Steps from one frame record to the next: the 6-byte FRAME line, then the planes.
        for (size_t at = header.size(); at < expected.size(); at += 6 + frameBytes) {
            // Planes lie n two-byte samples apart, so they start at y, y + 2n and y + 4n.
            auto* y = reinterpret_cast<uint8_t*>(expected.data() + at + 6);
            convert.ToPixels(y, y + 2 * n, y + 4 * n, n, pixels.data());
            // The whole frame goes to the plug-in in one call, and the banded runs below must
            // match it byte for byte.
            whole.Process({pixels.data(), n, width, height, width});
            // The filtered pixels are written back into the copy in place, frame by frame.
            convert.StoreChanged(pixels.data(), n, y, y + 2 * n, y + 4 * n);
        }
        // Threads 1, the default 0, and 3 must all give the whole-frame bytes.
        for (int threads : {1, 0, 3}) {
            Session session = OpenSession(PluginPath(), options);
            EXPECT_TRUE(Filter(session, input, threads).output == expected) << box << ", threads " << threads;
        }
    }
}

// A stand-in plug-in that notes the order of the frames it sees, whether two
// calls ever overlap, inverts the luma, and can fail at one frame.
class RecordingPlugin : public qvhost::Plugin {
public:
    // failAt counts frames from 1. A value of 0 never matches, because at least one frame is
    // already recorded when the check runs.
    explicit RecordingPlugin(int failAt) : failAt_(failAt) {}
    uint64_t TableAddress() override { return 0; }
    const qvhost::TableInfo& Table() const override { return table_; }
    std::string Kind() const override { return "recording"; }
    int32_t CallFrameCallback(const int32_t*, const int32_t*, const qvhost::FrameView& frame) override {
        // exchange returns the earlier value of the flag, so finding it already set means another
        // call is still inside.
        if (inside_.exchange(true)) overlapped = true;
        std::this_thread::sleep_for(std::chrono::microseconds(300));  // room for another call to slip in
        // Records the first luma value, which MakeStream derived from the frame number.
        firstLuma.push_back(frame.buffer[0].y);
        const bool fail = static_cast<int>(firstLuma.size()) == failAt_;
        // 4095 - y inverts luma on the filter's scale, which makes the output differ from the
        // input.
        for (size_t i = 0; i < frame.bufferPixels; ++i) frame.buffer[i].y = static_cast<int16_t>(4095 - frame.buffer[i].y);
        // The flag is cleared before any throw, so a failing call does not leave the flag set.
        inside_ = false;
        if (fail) throw std::runtime_error("the plug-in failed");
        return 1;
    }

    // These are read by the tests only after ApplyToY4m has returned.
    std::vector<int16_t> firstLuma;
    bool overlapped = false;

private:
    qvhost::TableInfo table_;
    std::atomic<bool> inside_{false};
    int failAt_;
};

// A session holding only the recording plug-in, built directly instead of through OpenSession.
Session RecordingSession(int failAt) {
    Session s;
    s.plugin = std::make_unique<RecordingPlugin>(failAt);
    return s;
}

TEST(PipelineOrder, CallsNeverOverlapAndSeeTheFramesInInputOrder) {
    // full range 8 bits: luma sample k is filter value round(k * 4095 / 255)
    std::string input = MakeStream("444 XCOLORRANGE=FULL", 8, 3, kWidth, kHeight, 20);
    // failAt 0 means neither run fails.
    Session one = RecordingSession(0), many = RecordingSession(0);
    const Result expected = Filter(one, input, 1);
    const Result r = Filter(many, input, 8);
    // many.plugin was made by RecordingSession, so the cast names its real type.
    const auto& plugin = static_cast<const RecordingPlugin&>(*many.plugin);
    EXPECT_FALSE(plugin.overlapped);
    ASSERT_EQ(plugin.firstLuma.size(), 20u);
    // This is the integer form of round(k × 4095 / 255), rounding half up. For k = 1 it gives 8445
    // / 510 = 16.
    for (int k = 0; k < 20; ++k) EXPECT_EQ(plugin.firstLuma[k], (k * 4095 * 2 + 255) / 510) << k;
    EXPECT_TRUE(r.output == expected.output);
    // The inverted luma makes the output differ from the input.
    EXPECT_NE(r.output, input);
}

// The frames before the one the plug-in failed on are written, as with one thread.
TEST(PipelineFaults, APlugInFaultStopsTheStreamAfterTheFramesBefore) {
    const std::string input = MakeStream("444", 8, 3, kWidth, kHeight, 12);
    // Both runs fail on the fourth frame the plug-in is given.
    Session one = RecordingSession(4), many = RecordingSession(4);
    const Result expected = Filter(one, input, 1);
    const Result r = Filter(many, input, 8);
    EXPECT_EQ(r.error, "the plug-in failed");
    const Y4mFormat format = ParseY4mHeader(input.substr(0, input.find('\n') + 1));
    // Only the three frames before the failing one follow the header.
    EXPECT_EQ(r.output.size(), format.header.size() + 3 * (6 + format.FrameBytes()));
    EXPECT_TRUE(r.output == expected.output);
}

TEST(PipelineFaults, AWriteFaultIsThrown) {
    const std::string input = MakeStream("444", 8, 3, kWidth, kHeight, 12);
    for (int threads : {1, 8}) {
        Session session = RecordingSession(0);
        std::string in = input;
        std::FILE* inFile = fmemopen(in.data(), in.size(), "rb");
        // Writes to /dev/full fail with no space left on the device, so the writer must report an
        // error.
        std::FILE* full = std::fopen("/dev/full", "wb");
        ASSERT_NE(full, nullptr);
        try {
            // The output name appears in the error message, which is why the check looks for
            // "cannot write the full device".
            ApplyToY4m(session, inFile, "in", full, "the full device", std::nullopt, false, threads);
            // This line is reached only if ApplyToY4m returns without throwing.
            ADD_FAILURE() << "no fault with " << threads << " threads";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("cannot write the full device"), std::string::npos) << e.what();
        }
        std::fclose(inFile);
        std::fclose(full);
    }
}

TEST(WorkPool, EverySliceRunsOnceWhileSeveralThreadsHandInJobs) {
    WorkPool pool(4);
    // 4 callers × 10 jobs × 100 slices = 4000 counters, one for each slice; each must end at
    // exactly 1.
    std::vector<std::atomic<int>> runs(4 * 1000);
    std::vector<std::thread> callers;
    for (int c = 0; c < 4; ++c) {
        // c is captured by value because the loop variable changes while the thread runs.
        callers.emplace_back([&, c] {
            // Slice i of a caller's job lands at c·1000 + job·100 + i; for example, caller 2, job
            // 3, slice 5 lands at 2305.
            for (int job = 0; job < 10; ++job) pool.Run(100, [&](size_t i) { ++runs[c * 1000 + job * 100 + i]; });
        });
    }
    for (std::thread& t : callers) t.join();
    for (size_t i = 0; i < runs.size(); ++i) ASSERT_EQ(runs[i], 1) << i;
}

TEST(WorkPool, SlicesCoverTheRangeOnceInWholeBlocksOfEight) {
    WorkPool pool(3);
    // The counts cover empty, below one block of 8, an exact multiple of 8, and 1001, whose last
    // slice must end at the ragged count.
    for (size_t count : {size_t{0}, size_t{5}, size_t{64}, size_t{1000}, size_t{1001}}) {
        std::vector<std::atomic<int>> seen(count);
        std::atomic<bool> ragged{false};
        ForSlices(&pool, count, 100, [&](size_t begin, size_t end) {
            // Every slice must start on a multiple of 8 and end on one, unless it ends the range.
            if (begin % 8 != 0 || (end != count && end % 8 != 0)) ragged = true;
            for (size_t i = begin; i < end; ++i) ++seen[i];
        });
        EXPECT_FALSE(ragged);
        for (size_t i = 0; i < count; ++i) ASSERT_EQ(seen[i], 1) << count << " " << i;
    }
}

}  // namespace
}  // namespace qvtool
