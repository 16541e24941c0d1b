// A plug-in in a child process: the table and frames pass through, and a child
// that fails, dies or stops answering ends in an error, never in the host.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "host/isolated_plugin.h"
#include "tests/host/test_support.h"

namespace {

// Which failure the fake shows, and only on a frame whose first slider is 13; kNone processes
// every frame normally.
enum class Fault { kNone, kThrow, kAbort, kHang };

// Inverts the luma of the frame's rows; returns 1 when the frame lies in the
// memory the host announced, 0 otherwise.
class FakePlugin final : public qvhost::Plugin {
public:
    // The loader passes beforeCall in, and the fake calls it first in each frame call; the text it
    // names ("the fake's ProcessFrame") is what the death and hang cases expect to find after
    // "during" in the error.
    FakePlugin(Fault fault, std::function<void(const std::string&)> beforeCall)
        : fault_(fault), beforeCall_(std::move(beforeCall)) {
        // The table holds 35 words with only the first set, a name with bytes above 0x7F, and an
        // information string built with an explicit length of 15 so its embedded NUL survives;
        // PassesTheTableThrough checks each of these byte for byte.
        table_.words.assign(35, 0);
        table_.words[0] = 0x00040000;
        table_.name = "qv\x8A\x44";
        table_.information = std::string("with a \0 inside", 15);
        table_.sliders = {{"\x83\x4A", 50, 0, 100}, {"b", -7, -500, 500}};
        table_.checks = {{"c", 1}};
    }
    uint64_t TableAddress() override { return 0x1234567890ull; }
    const qvhost::TableInfo& Table() const override { return table_; }
    std::string Kind() const override { return "fake"; }
    // Records the region the host announces; CallFrameCallback's return value is checked against
    // it.
    void UseFrameMemory(uint8_t* memory, size_t size) override {
        memory_ = memory;
        size_ = size;
    }
    int32_t CallFrameCallback(const int32_t* sliders, const int32_t* checks, const qvhost::FrameView& f) override {
        beforeCall_("the fake's ProcessFrame");
        // Only slider 13 reaches the switch; kNone breaks out and the frame is processed as usual.
        if (sliders[0] == 13) {  // the frame that fails
            switch (fault_) {
                case Fault::kThrow: throw std::runtime_error("the fake refuses slider 13");
                case Fault::kAbort:
                    std::fputs("fake: giving up\nsecond line\n", stderr);
                    std::abort();
                case Fault::kHang:
                    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
                case Fault::kNone: break;
            }
        }
        // Only the first width pixels of each row change; the gap up to pitch is left alone. For
        // 3x2 with pitch 5, indices 3, 4, 8 and 9 keep their values.
        for (int32_t r = 0; r < f.height; ++r) {
            for (int32_t x = 0; x < f.width; ++x) {
                Pixel& p = f.buffer[static_cast<size_t>(r) * f.pitch + x];
                // The tests pass checks[0] = 0, so each luma becomes 4095 - y.
                p.y = static_cast<int16_t>(4095 - p.y + checks[0]);
            }
        }
        const auto* b = reinterpret_cast<const uint8_t*>(f.buffer);
        // Returns 1 only when the whole buffer of bufferPixels pixels lies inside the announced
        // region, so a frame that is not in that memory yields 0.
        return memory_ && b >= memory_ && b + f.bufferPixels * sizeof(Pixel) <= memory_ + size_;
    }

private:
    Fault fault_;
    std::function<void(const std::string&)> beforeCall_;
    qvhost::TableInfo table_;
    uint8_t* memory_ = nullptr;
    size_t size_ = 0;
};

// Steps that must succeed get a budget no busy machine comes near; only the
// step that must hang gets a short one (a second: time for the child to say
// which call it is starting, then hang).
constexpr uint64_t kAmpleLimit = 600'000'000;
constexpr uint64_t kHangLimit = 1'000'000;
// The frame that hangs is the only one of this many pixels.
constexpr size_t kHangingFramePixels = 5;

enum class Hangs { kNothing, kLoading, kHangingFrame };

// Builds the load budget, a per-frame budget chosen by pixel count, and a third ample budget. With
// kHangingFrame a 5-pixel frame gets kHangLimit, while a 4-pixel frame still gets kAmpleLimit.
qvhost::IsolationLimits Limits(Hangs hangs) {
    const uint64_t load = hangs == Hangs::kLoading ? kHangLimit : kAmpleLimit;
    const bool frameHangs = hangs == Hangs::kHangingFrame;
    return {load,
            [frameHangs](uint64_t pixels) {
                return frameHangs && pixels == kHangingFramePixels ? kHangLimit : kAmpleLimit;
            },
            kAmpleLimit};
}

// A kHang fake gets the short budget only for the 5-pixel frame, so its earlier good frames cannot
// time out.
std::unique_ptr<qvhost::Plugin> LoadFake(Fault fault) {
    return qvhost::LoadIsolatedPlugin(
        "fake.dll", [fault](const auto& beforeCall) { return std::make_unique<FakePlugin>(fault, beforeCall); },
        Limits(fault == Fault::kHang ? Hangs::kHangingFrame : Hangs::kNothing));
}

// Passing slider 13 selects the fake's failing path; the other sliders and all checks are fixed.
int32_t ProcessThrough(qvhost::Plugin& plugin, std::vector<Pixel>& frame, int32_t width, int32_t height, int32_t pitch,
            int32_t slider = 50) {
    const int32_t sliders[3] = {slider, 50, 10};
    const int32_t checks[4] = {0, 0, 0, 0};
    return plugin.CallFrameCallback(sliders, checks, {frame.data(), frame.size(), width, height, pitch});
}

TEST(IsolatedPlugin, PassesTheTableThrough) {
    const auto plugin = LoadFake(Fault::kNone);
    const qvhost::TableInfo& t = plugin->Table();
    EXPECT_EQ(t.words.size(), 35u);
    EXPECT_EQ(t.words[0], 0x00040000u);
    EXPECT_EQ(t.name, "qv\x8A\x44");
    EXPECT_EQ(t.information, std::string("with a \0 inside", 15));
    ASSERT_EQ(t.sliders.size(), 2u);
    EXPECT_EQ(t.sliders[0].label, "\x83\x4A");
    EXPECT_EQ(t.sliders[1].defaultValue, -7);
    EXPECT_EQ(t.sliders[1].minimum, -500);
    EXPECT_EQ(t.sliders[1].maximum, 500);
    ASSERT_EQ(t.checks.size(), 1u);
    EXPECT_EQ(t.checks[0].defaultValue, 1);
    EXPECT_EQ(plugin->TableAddress(), 0x1234567890ull);
    EXPECT_NE(plugin->Kind().find("fake"), std::string::npos);
}

// Frames of changing size, through memory that both processes map; pixels
// outside the rows stay as they were.
TEST(IsolatedPlugin, FramesPassThroughSharedMemory) {
    const auto plugin = LoadFake(Fault::kNone);
    struct Frame {
        int32_t width, height, pitch;
    };
    // These frames include a pitch gap, a large frame, an empty one with pitch 0, and one 70000
    // rows tall with width 1.
    const Frame frames[] = {{3, 2, 5}, {1000, 300, 1001}, {0, 0, 0}, {4, 4, 4}, {1, 70000, 1}};
    for (const Frame& f : frames) {
        std::vector<Pixel> frame(static_cast<size_t>(f.height) * f.pitch);
        // Luma stays within 0..4095, so 4095 - y cannot overflow; cb is set to 7 to show that
        // chroma is untouched.
        for (size_t i = 0; i < frame.size(); ++i) frame[i] = Pixel{static_cast<int16_t>(i % 4096), 7, -7};
        EXPECT_EQ(ProcessThrough(*plugin, frame, f.width, f.height, f.pitch), 1) << f.width << "x" << f.height;
        for (size_t i = 0; i < frame.size(); ++i) {
            // Testing pitch > 0 first avoids a modulo by zero for the {0, 0, 0} frame, whose
            // vector is empty anyway.
            const bool inRow = f.pitch > 0 && static_cast<int32_t>(i % f.pitch) < f.width;
            const int16_t y = static_cast<int16_t>(i % 4096);
            ASSERT_EQ(frame[i].y, inRow ? 4095 - y : y) << f.width << "x" << f.height << " pixel " << i;
            ASSERT_EQ(frame[i].cb, 7);
        }
    }
}

TEST(IsolatedPlugin, AnErrorInTheChildIsRethrownAndTheChildCarriesOn) {
    const auto plugin = LoadFake(Fault::kThrow);
    std::vector<Pixel> frame(4);
    EXPECT_EQ(qvtest::ErrorOf([&] { ProcessThrough(*plugin, frame, 2, 2, 2, 13); }), "the fake refuses slider 13");
    // The exception did not end the child: the next ordinary frame still returns 1.
    EXPECT_EQ(ProcessThrough(*plugin, frame, 2, 2, 2), 1);
}

// A child that dies or stops answering: the call fails with what happened and
// where, and so does every later call.
TEST(IsolatedPlugin, ChildThatDiesOrHangsEndsInAnError) {
    struct Case {
        Fault fault;
        std::vector<std::string> parts;
    };
    const Case cases[] = {
        {Fault::kAbort, {"fake.dll: ", "crashed (SIGABRT)", "during the fake's ProcessFrame", ": fake: giving up"}},
        {Fault::kHang, {"fake.dll: ", "did not answer in time", "during the fake's ProcessFrame"}},
    };
    for (const Case& c : cases) {
        const auto plugin = LoadFake(c.fault);
        std::vector<Pixel> frame(4);
        // A good frame goes first, so the child is known to be working before the fault.
        EXPECT_EQ(ProcessThrough(*plugin, frame, 2, 2, 2), 1);
        // This buffer has kHangingFramePixels pixels, which is what gives the kHang case its short
        // budget.
        std::vector<Pixel> failing(kHangingFramePixels);
        const std::string error = qvtest::ErrorOf([&] { ProcessThrough(*plugin, failing, 5, 1, 5, 13); });
        for (const std::string& part : c.parts) EXPECT_NE(error.find(part), std::string::npos) << error;
        EXPECT_EQ(error.find("second line"), std::string::npos) << error;
        // Once the child is gone, a later frame call and TableAddress throw exactly the same
        // message.
        EXPECT_EQ(qvtest::ErrorOf([&] { ProcessThrough(*plugin, frame, 2, 2, 2); }), error);
        EXPECT_EQ(qvtest::ErrorOf([&] { plugin->TableAddress(); }), error);
    }
}

TEST(IsolatedPlugin, LoadingThatFailsDiesOrHangsEndsInAnError) {
    using Loader = qvhost::PluginLoader;
    struct Case {
        const char* what;
        Loader load;
        Hangs hangs;
        std::vector<std::string> parts;
    };
    const Case cases[] = {
        {"throws",
         [](const auto&) -> std::unique_ptr<qvhost::Plugin> { throw std::runtime_error("x.dll: no such export"); },
         Hangs::kNothing,
         {"x.dll: no such export"}},
        {"aborts",
         [](const auto& beforeCall) -> std::unique_ptr<qvhost::Plugin> {
             beforeCall("the entry point");
             // The expected text drops the leading newline and shows the escape byte as the four
             // characters \x1b.
             std::fputs("\n\x1b[31mred\n", stderr);
             std::abort();
         },
         Hangs::kNothing,
         {"crashed (SIGABRT) during the entry point: \\x1b[31mred"}},
        {"exits", [](const auto&) -> std::unique_ptr<qvhost::Plugin> { _exit(3); }, Hangs::kNothing, {"ended (exit status 3) during loading"}},
        {"hangs",
         [](const auto&) -> std::unique_ptr<qvhost::Plugin> {
             for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
         },
         Hangs::kLoading,
         {"did not answer in time and was stopped during loading"}},
    };
    for (const Case& c : cases) {
        const std::string error = qvtest::ErrorOf([&] { qvhost::LoadIsolatedPlugin("fake.dll", c.load, Limits(c.hangs)); });
        for (const std::string& part : c.parts) EXPECT_NE(error.find(part), std::string::npos) << c.what << ": " << error;
    }
}

}  // namespace
