// The OBS filter in libobs itself, headless (Xvfb, EGL, Mesa's llvmpipe): the
// module loaded from its install folder, its properties, and pictures through
// it on the GPU path (an image source) and the CPU path (an asynchronous
// source fed BGRA frames), compared byte for byte with `qv-gray apply`.
//
// Environment: QV_OBS_MODULE_BIN and QV_OBS_MODULE_DATA, the installed folders
// (lib/<multiarch>/obs-plugins and share/obs/obs-plugins/%module%); QV_GRAY,
// the qv-gray command; QV_OBS_WORK, a scratch folder.
#include <gtest/gtest.h>
#include <png.h>
#include <util/bmem.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/obs/obs_headless.h"

namespace {

using qv::obs_test::Env;

constexpr uint32_t kWidth = 320, kHeight = 240;


// 8-bit RGBA pictures, rows packed.
struct Picture {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
    uint8_t* At(uint32_t x, uint32_t y) { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
    const uint8_t* At(uint32_t x, uint32_t y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
};

void WritePng(const Picture& p, const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = p.width;
    image.height = p.height;
    image.format = PNG_FORMAT_RGBA;
    ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, p.rgba.data(), 0, nullptr)) << path;
}

Picture ReadPng(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    Picture p;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return p;
    image.format = PNG_FORMAT_RGBA;
    p.width = image.width;
    p.height = image.height;
    p.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, p.rgba.data(), 0, nullptr)) p = Picture{};
    return p;
}

// The test picture: every colour whose luma lies exactly halfway between two
// filter values (BT.601 and BT.709; the conversion settles those apart), all
// grays, colours just either side of gray, and the rest pseudo-random.
Picture MakePicture(uint32_t width, uint32_t height, uint32_t seed) {
    Picture p{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 4, 255)};
    std::vector<uint32_t> colours;
    // Full-range Kr, Kg, Kb over D; luma 4095 N / (255 D) is halfway when
    // 2 * 1638 N + 102 D is an odd multiple of 102 D.
    const int64_t matrices[2][4] = {{299, 587, 114, 1000}, {1063, 3576, 361, 5000}};
    for (const auto& m : matrices) {
        for (int r = 0; r < 256; ++r)
            for (int g = 0; g < 256; ++g)
                for (int b = 0; b < 256; ++b) {
                    const int64_t n = m[0] * r + m[1] * g + m[2] * b;
                    if ((1638 * n + 51 * m[3]) % (102 * m[3]) == 0) colours.push_back(r | g << 8 | b << 16);
                }
    }
    for (uint32_t v = 0; v < 256; ++v) colours.push_back(v * 0x010101u);
    uint32_t state = seed;
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    for (int i = 0; i < 4000; ++i) {
        const int v = static_cast<int>(next() % 256), d = static_cast<int>(next() % 25) - 12, e = static_cast<int>(next() % 25) - 12;
        const auto c = [](int x) { return static_cast<uint32_t>(x < 0 ? 0 : (x > 255 ? 255 : x)); };
        colours.push_back(c(v + d) | c(v) << 8 | c(v + e) << 16);
    }
    // The special colours go below check mode's square, where they stay visible.
    const size_t total = static_cast<size_t>(width) * height;
    size_t at = total > colours.size() ? total - colours.size() : 0;
    for (size_t i = 0; i < total; ++i) {
        uint32_t c = next();
        if (i >= at && i - at < colours.size()) c = colours[i - at];
        p.rgba[4 * i] = c & 0xFF;
        p.rgba[4 * i + 1] = c >> 8 & 0xFF;
        p.rgba[4 * i + 2] = c >> 16 & 0xFF;
    }
    return p;
}

// Slider and box settings, as OBS's properties and as qv-gray's options.
struct Case {
    const char* name;
    int curve, strength, tolerance;
    bool nonGrayWhite, makeGray, grayBlack, checkMode, bt709;
};

const Case kCases[] = {
    {"defaults_boxes_off", 50, 50, 10, false, false, false, false, false},
    {"mask", 50, 50, 10, true, false, true, false, false},
    {"make_gray", 50, 50, 10, false, true, false, false, false},
    {"make_gray_bt709", 70, 60, -20, false, true, false, false, true},
    {"gray_black_extremes", 100, 100, 500, false, false, true, false, false},
    {"non_gray_white_low", 0, 0, -500, true, false, false, false, true},
    {"white_and_gray", 25, 80, 40, true, true, false, false, false},
    {"check_mode_mask", 50, 50, 10, true, false, true, true, false},
    {"check_mode_make_gray_bt709", 60, 40, 0, false, true, false, true, true},
    {"check_mode_alone", 50, 50, 10, false, false, false, true, false},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

obs_data_t* DataFor(const Case& c, const char* key = "off", int softness = 0) {
    obs_data_t* d = obs_data_create();
    obs_data_set_int(d, "curve", c.curve);
    obs_data_set_int(d, "strength", c.strength);
    obs_data_set_int(d, "tolerance", c.tolerance);
    obs_data_set_bool(d, "non_gray_white", c.nonGrayWhite);
    obs_data_set_bool(d, "make_gray", c.makeGray);
    obs_data_set_bool(d, "gray_black", c.grayBlack);
    obs_data_set_bool(d, "check_mode", c.checkMode);
    obs_data_set_string(d, "matrix", c.bt709 ? "bt709" : "bt601");
    obs_data_set_string(d, "key_mode", key);
    obs_data_set_int(d, "key_softness", softness);
    return d;
}

// qv-gray apply of picture (as a PNG in the work folder) with c's settings;
// extra options appended.
Picture QvGray(const Picture& picture, const Case& c, const std::string& tag, const std::string& extra = "") {
    const std::string dir = Env("QV_OBS_WORK");
    const std::string in = dir + "/" + tag + "-in.png", out = dir + "/" + tag + "-out.png";
    WritePng(picture, in);
    std::string cmd = Env("QV_GRAY") + " apply " + in + " " + out + " --curve " + std::to_string(c.curve) +
                      " --strength " + std::to_string(c.strength) + " --tolerance " + std::to_string(c.tolerance);
    if (c.nonGrayWhite) cmd += " --non-gray-white";
    if (c.makeGray) cmd += " --make-gray";
    if (c.grayBlack) cmd += " --gray-black";
    if (c.checkMode) cmd += " --check-mode";
    if (c.bt709) cmd += " --matrix bt709";
    cmd += " " + extra;
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return ReadPng(out);
}

// The canvas as the raw video callback hands it over (BGRA), kept as RGBA.
class Canvas {
public:
    static void Callback(void* param, video_data* frame) {
        auto* self = static_cast<Canvas*>(param);
        std::lock_guard lock(self->mutex_);
        auto& px = self->latest_.rgba;
        px.resize(static_cast<size_t>(kWidth) * kHeight * 4);
        for (uint32_t y = 0; y < kHeight; ++y) {
            const uint8_t* in = frame->data[0] + static_cast<size_t>(y) * frame->linesize[0];
            uint8_t* out = &px[static_cast<size_t>(y) * kWidth * 4];
            for (uint32_t x = 0; x < kWidth; ++x, in += 4, out += 4) {
                out[0] = in[2];
                out[1] = in[1];
                out[2] = in[0];
                out[3] = in[3];
            }
        }
        self->latest_.width = kWidth;
        self->latest_.height = kHeight;
        ++self->frames_;
        self->changed_.notify_all();
    }

    // The canvas after `frames` more frames have come out (what was set before
    // the call has then reached them).
    Picture After(int frames = 8) {
        std::unique_lock lock(mutex_);
        const uint64_t until = frames_ + frames;
        changed_.wait_for(lock, std::chrono::minutes(5), [&] { return frames_ >= until; });
        EXPECT_GE(frames_, until) << "the canvas stopped coming";
        return latest_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t frames_ = 0;
    Picture latest_;
};

Canvas* canvas = nullptr;
obs_scene_t* scene = nullptr;
std::string modulesLoaded;


// Hands picture to source as one BGRA frame.
void Feed(obs_source_t* source, const Picture& picture) {
    std::vector<uint8_t> bgra(picture.rgba.size());
    for (size_t i = 0; i < bgra.size(); i += 4) {
        bgra[i] = picture.rgba[i + 2];
        bgra[i + 1] = picture.rgba[i + 1];
        bgra[i + 2] = picture.rgba[i];
        bgra[i + 3] = picture.rgba[i + 3];
    }
    qv::obs_test::FeedBgra(source, bgra.data(), picture.width, picture.height);
}

class ObsEnvironment : public testing::Environment {
public:
    void SetUp() override {
        Display* display = nullptr;
        const std::string error = qv::obs_test::StartObs(kWidth, kHeight, &display);
        display_ = display;
        ASSERT_EQ(error, "");
        modulesLoaded = qv::obs_test::LoadModules();
        qv::obs_test::RegisterFeeder();

        scene = obs_scene_create("qv-gray test scene");
        obs_set_output_source(0, obs_scene_get_source(scene));
        canvas = new Canvas;
        video_scale_info conversion{VIDEO_FORMAT_BGRA, kWidth, kHeight, VIDEO_RANGE_FULL, VIDEO_CS_SRGB};
        obs_add_raw_video_callback(&conversion, Canvas::Callback, canvas);
        canvas->After(30);  // the first frames of a new output are empty
    }

    void TearDown() override {
        if (canvas) obs_remove_raw_video_callback(Canvas::Callback, canvas);
        obs_set_output_source(0, nullptr);
        if (scene) obs_scene_release(scene);
        obs_shutdown();
        delete canvas;
        // libobs counts what it allocated; everything must be back.
        EXPECT_EQ(bnum_allocs(), 0) << "libobs allocations left at shutdown";
        if (display_) XCloseDisplay(static_cast<Display*>(display_));
    }

private:
    void* display_ = nullptr;
};

// What a region of the canvas must show: want at (x, y).
struct Expected {
    const Picture* want;
    uint32_t x = 0, y = 0;
    // Pixels (want's alpha between 0 and 255) where OBS's own blending may round either way.
    const std::vector<bool>* blended = nullptr;
};

// The first differing pixel of want against got at (x0, y0), with how many differ; "" when none.
std::string FirstDifference(const Picture& got, const Picture& want, uint32_t x0 = 0, uint32_t y0 = 0,
                            const std::vector<bool>* blended = nullptr) {
    if (got.rgba.empty() || want.rgba.empty()) return "a picture is missing";
    size_t count = 0;
    std::string first;
    for (uint32_t y = 0; y < want.height; ++y)
        for (uint32_t x = 0; x < want.width; ++x) {
            const uint8_t* g = got.At(x0 + x, y0 + y);
            const uint8_t* w = want.At(x, y);
            const bool near = blended && (*blended)[static_cast<size_t>(y) * want.width + x] &&
                              std::abs(g[0] - w[0]) <= 1 && std::abs(g[1] - w[1]) <= 1 && std::abs(g[2] - w[2]) <= 1;
            if (!near && std::memcmp(g, w, 3) != 0 && count++ == 0) {
                char text[160];
                std::snprintf(text, sizeof text, "at (%u, %u): got %u %u %u, want %u %u %u", x, y, g[0], g[1], g[2], w[0],
                              w[1], w[2]);
                first = text;
            }
        }
    return count ? std::to_string(count) + " pixels differ, first " + first : "";
}

// Waits for the canvas to show every region as expected; returns the
// differences of the last frame seen. The wait ends on the first frame that
// matches: its limit is for a canvas that never gets there, far beyond what a
// busy machine takes.
std::string CanvasShows(const std::vector<Expected>& regions) {
    std::string diff;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < giveUp) {
        const Picture got = canvas->After(2);
        diff.clear();
        for (const Expected& e : regions) {
            const std::string d = FirstDifference(got, *e.want, e.x, e.y, e.blended);
            if (!d.empty()) diff += "region at (" + std::to_string(e.x) + ", " + std::to_string(e.y) + "): " + d + "; ";
        }
        if (diff.empty()) break;
    }
    return diff;
}

// What the canvas shows where the filter keys pixels out over background:
// background where the mask says gray (key "gray") or not gray
// ("all_but_gray"), colours elsewhere.
Picture Keyed(const Picture& colours, const Picture& mask, const Picture& background, bool grayOut) {
    Picture p = colours;
    for (uint32_t y = 0; y < p.height; ++y)
        for (uint32_t x = 0; x < p.width; ++x) {
            const bool gray = mask.At(x, y)[0] == 0;
            if (gray == grayOut) std::memcpy(p.At(x, y), background.At(x, y), 3);
        }
    return p;
}

Picture Solid(uint32_t width, uint32_t height, uint8_t r, uint8_t g, uint8_t b) {
    Picture p{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 4, 255)};
    for (size_t i = 0; i < p.rgba.size(); i += 4) {
        p.rgba[i] = r;
        p.rgba[i + 1] = g;
        p.rgba[i + 2] = b;
    }
    return p;
}

// The two ways OBS hands a source's pixels to the filter.
enum class Path { kGpu, kCpu };
const char* PathName(Path p) { return p == Path::kGpu ? "gpu" : "cpu"; }
void PrintTo(Path p, std::ostream* os) { *os << PathName(p); }

class ObsFilter : public testing::Test {
protected:
    void TearDown() override {
        for (auto& f : filters_) {
            obs_source_filter_remove(f.second, f.first);
            obs_source_release(f.first);
        }
        for (auto& p : placed_) {
            obs_sceneitem_remove(p.second);
            obs_source_release(p.first);
        }
        canvas->After(2);
    }

    // A source in the scene at (x, y), showing picture: an image source
    // (filtered on the GPU) or a fed asynchronous source (on the CPU).
    obs_source_t* Show(Path path, const Picture& picture, const std::string& tag, float x = 0, float y = 0) {
        obs_source_t* source;
        if (path == Path::kGpu) {
            const std::string file = Env("QV_OBS_WORK") + "/" + tag + "-source.png";
            WritePng(picture, file);
            obs_data_t* s = obs_data_create();
            obs_data_set_string(s, "file", file.c_str());
            source = obs_source_create("image_source", tag.c_str(), s, nullptr);
            obs_data_release(s);
        } else {
            source = obs_source_create("qv_test_feeder", tag.c_str(), nullptr, nullptr);
        }
        obs_sceneitem_t* item = obs_scene_add(scene, source);
        vec2 pos{{{x, y}}};
        obs_sceneitem_set_pos(item, &pos);
        placed_.push_back({source, item});
        return source;
    }

    obs_source_t* AddFilter(obs_source_t* source, obs_data_t* settings) {
        obs_source_t* filter = obs_source_create("qv_gray_filter", "gray", settings, nullptr);
        obs_data_release(settings);
        obs_source_filter_add(source, filter);
        filters_.push_back({filter, source});
        return filter;
    }

    std::vector<std::pair<obs_source_t*, obs_sceneitem_t*>> placed_;
    std::vector<std::pair<obs_source_t*, obs_source_t*>> filters_;
};

TEST_F(ObsFilter, ModuleLoadsFromItsInstallFolderWithItsProperties) {
    const std::string bin = Env("QV_OBS_MODULE_BIN");
    EXPECT_NE(modulesLoaded.find("qv-gray=" + bin), std::string::npos) << modulesLoaded;
    const char* id = nullptr;
    bool listed = false;
    for (size_t i = 0; obs_enum_filter_types(i, &id); ++i) listed |= std::strcmp(id, "qv_gray_filter") == 0;
    ASSERT_TRUE(listed);
    EXPECT_STREQ(obs_source_get_display_name("qv_gray_filter"), "Gray extraction");

    obs_properties_t* props = obs_get_source_properties("qv_gray_filter");
    ASSERT_NE(props, nullptr);
    // Each property's label (en-US) and a word its tooltip must hold.
    struct Described {
        const char* name;
        const char* text;
        const char* word;
    };
    for (const Described& d : {Described{"curve", "Curve", "curve"}, Described{"strength", "Strength", "height"},
                               Described{"tolerance", "Tolerance", "white"}, Described{"non_gray_white", "Non-gray white", "white"},
                               Described{"make_gray", "Make gray", "color"}, Described{"gray_black", "Gray black", "black"},
                               Described{"check_mode", "Check mode", "test chart instead of the picture"},
                               Described{"matrix", "Color matrix", "BT.601 (SD video"}, Described{"key_mode", "Key", "transparent"},
                               Described{"key_softness", "Key softness", "threshold"}}) {
        obs_property_t* p = obs_properties_get(props, d.name);
        ASSERT_NE(p, nullptr) << d.name;
        EXPECT_STREQ(obs_property_description(p), d.text) << d.name;
        const char* tooltip = obs_property_long_description(p);
        ASSERT_NE(tooltip, nullptr) << d.name;
        EXPECT_NE(std::strstr(tooltip, d.word), nullptr) << d.name << ": " << tooltip;
    }
    struct Slider {
        const char* name;
        int min, max, def;
    };
    obs_data_t* defaults = obs_get_source_defaults("qv_gray_filter");
    for (const Slider& s : {Slider{"curve", 0, 100, 50}, Slider{"strength", 0, 100, 50}, Slider{"tolerance", -500, 500, 10},
                            Slider{"key_softness", 0, 500, 0}}) {
        obs_property_t* p = obs_properties_get(props, s.name);
        ASSERT_NE(p, nullptr) << s.name;
        EXPECT_EQ(obs_property_get_type(p), OBS_PROPERTY_INT) << s.name;
        EXPECT_EQ(obs_property_int_type(p), OBS_NUMBER_SLIDER) << s.name;
        EXPECT_EQ(obs_property_int_min(p), s.min) << s.name;
        EXPECT_EQ(obs_property_int_max(p), s.max) << s.name;
        EXPECT_EQ(obs_property_int_step(p), 1) << s.name;
        EXPECT_EQ(obs_data_get_int(defaults, s.name), s.def) << s.name;
    }
    for (const char* name : {"non_gray_white", "make_gray", "gray_black", "check_mode"}) {
        obs_property_t* p = obs_properties_get(props, name);
        ASSERT_NE(p, nullptr) << name;
        EXPECT_EQ(obs_property_get_type(p), OBS_PROPERTY_BOOL) << name;
        EXPECT_FALSE(obs_data_get_bool(defaults, name)) << name;
    }
    struct List {
        const char* name;
        const char* def;
        std::vector<std::string> values;
    };
    for (const List& l : {List{"matrix", "bt601", {"bt601", "bt709"}}, List{"key_mode", "off", {"off", "gray", "all_but_gray"}}}) {
        obs_property_t* p = obs_properties_get(props, l.name);
        ASSERT_NE(p, nullptr) << l.name;
        ASSERT_EQ(obs_property_get_type(p), OBS_PROPERTY_LIST) << l.name;
        std::vector<std::string> values;
        for (size_t i = 0; i < obs_property_list_item_count(p); ++i) values.push_back(obs_property_list_item_string(p, i));
        EXPECT_EQ(values, l.values) << l.name;
        EXPECT_STREQ(obs_data_get_string(defaults, l.name), l.def) << l.name;
    }
    EXPECT_STREQ(obs_property_list_item_name(obs_properties_get(props, "matrix"), 1), "BT.709");
    obs_data_release(defaults);
    obs_properties_destroy(props);

    // OBS switched to Japanese: the labels and tooltips follow.
    obs_set_locale("ja-JP");
    props = obs_get_source_properties("qv_gray_filter");
    ASSERT_NE(props, nullptr);
    for (const Described& d : {Described{"curve", "カーブ", "曲線"}, Described{"tolerance", "許容", "白"},
                               Described{"make_gray", "灰色化", "色を除き"},
                               Described{"check_mode", "確認モード", "画像の代わりにテストチャート"},
                               Described{"matrix", "色変換の行列", "BT.709（HD"}, Described{"key_mode", "キー", "透明"}}) {
        obs_property_t* p = obs_properties_get(props, d.name);
        ASSERT_NE(p, nullptr) << d.name;
        EXPECT_STREQ(obs_property_description(p), d.text) << d.name;
        const char* tooltip = obs_property_long_description(p);
        ASSERT_NE(tooltip, nullptr) << d.name;
        EXPECT_NE(std::strstr(tooltip, d.word), nullptr) << d.name << ": " << tooltip;
    }
    obs_properties_destroy(props);
    obs_set_locale("en-US");
}

class EachPath : public ObsFilter, public testing::WithParamInterface<Path> {};

// OBS hands both kinds of source's pixels to the canvas unchanged, so the
// filter receives the picture's own bytes and its results can be held against
// qv-gray's on the picture byte for byte.
TEST_P(EachPath, PictureReachesTheCanvasUnchanged) {
    const Picture picture = MakePicture(kWidth, kHeight, 1);
    obs_source_t* source = Show(GetParam(), picture, std::string("unchanged-") + PathName(GetParam()));
    if (GetParam() == Path::kCpu) Feed(source, picture);
    EXPECT_EQ(CanvasShows({{&picture}}), "");
}

// Settings changed while frames flow: each new setting reaches the canvas,
// exactly, on a source that keeps showing (and, on the CPU path, keeps being
// fed) frames.
TEST_P(EachPath, SettingsChangedWhileFramesFlow) {
    const Path path = GetParam();
    const Picture picture = MakePicture(kWidth, kHeight, 3);
    obs_source_t* source = Show(path, picture, std::string("flow-") + PathName(path));
    obs_source_t* filter = AddFilter(source, DataFor(kCases[0]));
    std::atomic<bool> feeding{path == Path::kCpu};
    std::thread feeder([&] {
        while (feeding.load()) {
            Feed(source, picture);
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
        }
    });
    for (const Case& c : {kCases[1], kCases[3], kCases[8], kCases[2]}) {
        obs_data_t* d = DataFor(c);
        obs_source_update(filter, d);
        obs_data_release(d);
        const Picture want = QvGray(picture, c, std::string("flow-") + PathName(path) + "-" + c.name);
        EXPECT_EQ(CanvasShows({{&want}}), "") << c.name;
    }
    feeding.store(false);
    feeder.join();
}

// Key mode over a background below the filtered source: keyed pixels show
// the background, the others keep the filter's colours.
TEST_P(EachPath, KeyModeShowsWhatLiesBelow) {
    const Path path = GetParam();
    const Picture picture = MakePicture(kWidth, kHeight, 4);
    const Picture background = Solid(kWidth, kHeight, 255, 0, 255);
    Show(Path::kGpu, background, std::string("background-") + PathName(path));
    obs_source_t* source = Show(path, picture, std::string("key-") + PathName(path));
    struct KeyCase {
        const char* key;
        Case settings;
    };
    obs_source_t* filter = nullptr;
    for (const KeyCase& k : {KeyCase{"gray", kCases[0]}, KeyCase{"all_but_gray", kCases[3]}, KeyCase{"gray", kCases[7]},
                             KeyCase{"all_but_gray", kCases[9]}}) {
        if (!filter) {
            filter = AddFilter(source, DataFor(k.settings, k.key));
        } else {
            obs_data_t* d = DataFor(k.settings, k.key);
            obs_source_update(filter, d);
            obs_data_release(d);
        }
        if (path == Path::kCpu) {
            canvas->After(3);
            Feed(source, picture);
        }
        const std::string tag = std::string("key-") + PathName(path) + "-" + k.key + "-" + k.settings.name;
        const Picture colours = QvGray(picture, k.settings, tag);
        Case maskCase = k.settings;
        maskCase.nonGrayWhite = maskCase.grayBlack = true;
        const Picture mask = QvGray(picture, maskCase, tag + "-mask");
        const Picture want = Keyed(colours, mask, background, std::strcmp(k.key, "gray") == 0);
        EXPECT_EQ(CanvasShows({{&want}}), "") << tag;
    }
}

// The presets list: the line saying a box must be ticked above it, and each
// preset, picked in the list (OBS calls the list's modified callback, then
// updates the filter with the settings it changed), gives qv-gray apply
// --preset's bytes whatever the filter showed before; the matrix stays as
// set, the list returns to its first line. The key preset keys gray pixels
// of the unchanged picture.
TEST_P(EachPath, PresetsPickedInTheListEqualQvGrayPreset) {
    const Path path = GetParam();
    const Picture picture = MakePicture(kWidth, kHeight, 5);
    const Picture background = Solid(kWidth, kHeight, 0, 255, 0);
    Show(Path::kGpu, background, std::string("preset-background-") + PathName(path));
    obs_source_t* source = Show(path, picture, std::string("preset-") + PathName(path));
    obs_source_t* filter = AddFilter(source, DataFor(kCases[3], "all_but_gray"));  // sliders 70 60 -20, BT.709
    obs_properties_t* props = obs_source_properties(filter);
    ASSERT_NE(props, nullptr);
    obs_property_t* hint = obs_properties_get(props, "tick_a_box");
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(obs_property_get_type(hint), OBS_PROPERTY_TEXT);
    EXPECT_EQ(obs_property_text_type(hint), OBS_TEXT_INFO);
    EXPECT_NE(std::strstr(obs_property_description(hint), "tick a box"), nullptr) << obs_property_description(hint);
    obs_property_t* list = obs_properties_get(props, "preset");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(obs_property_get_type(list), OBS_PROPERTY_LIST);
    std::vector<std::string> names, titles;
    for (size_t i = 0; i < obs_property_list_item_count(list); ++i) {
        names.push_back(obs_property_list_item_string(list, i));
        titles.push_back(obs_property_list_item_name(list, i));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"", "mask", "strict-mask", "make-gray", "gray-black", "check-chart", "key-gray"}));
    ASSERT_EQ(titles.size(), 7u);
    EXPECT_EQ(titles[1], "Two-level mask");
    EXPECT_EQ(titles[6], "Key gray");
    const std::string dir = Env("QV_OBS_WORK");
    const auto qvGray = [&](const std::string& options, const std::string& tag) {
        const std::string in = dir + "/" + tag + "-in.png", out = dir + "/" + tag + "-out.png";
        WritePng(picture, in);
        const std::string cmd = Env("QV_GRAY") + " apply " + in + " " + out + " " + options;
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return ReadPng(out);
    };
    for (size_t i = 1; i < names.size(); ++i) {
        const std::string tag = std::string("preset-") + PathName(path) + "-" + names[i];
        obs_data_t* settings = obs_source_get_settings(filter);
        obs_data_set_string(settings, "preset", names[i].c_str());
        EXPECT_TRUE(obs_property_modified(list, settings)) << names[i];
        EXPECT_STREQ(obs_data_get_string(settings, "preset"), "") << names[i];
        EXPECT_STREQ(obs_data_get_string(settings, "matrix"), "bt709") << names[i];
        obs_source_update(filter, settings);
        obs_data_release(settings);
        if (path == Path::kCpu) {
            canvas->After(3);
            Feed(source, picture);
        }
        Picture want;
        if (names[i] == "key-gray") {
            want = Keyed(qvGray("--matrix bt709", tag + "-colours"), qvGray("--mask --matrix bt709", tag + "-mask"),
                         background, true);
        } else {
            want = qvGray("--preset " + names[i] + " --matrix bt709", tag);
        }
        EXPECT_EQ(CanvasShows({{&want}}), "") << tag;
    }
    obs_properties_destroy(props);
}

// A soft key over black: the canvas shows qv-gray apply --key's colours
// times its alpha, c * alpha / 255 rounded, where alpha is 0 or 255 exactly;
// where alpha lies between, OBS's renderer blends in its own arithmetic,
// which may round the product either way.
TEST_P(EachPath, SoftKeyShowsQvGraysAlpha) {
    const Path path = GetParam();
    const Picture picture = MakePicture(kWidth, kHeight, 6);
    Show(Path::kGpu, Solid(kWidth, kHeight, 0, 0, 0), std::string("black-") + PathName(path));
    obs_source_t* source = Show(path, picture, std::string("soft-") + PathName(path));
    struct SoftCase {
        const char* key;
        const char* option;
        int softness;
        Case settings;
    };
    obs_source_t* filter = nullptr;
    for (const SoftCase& k : {SoftCase{"gray", "gray", 40, kCases[0]}, SoftCase{"all_but_gray", "non-gray", 9, kCases[2]},
                              SoftCase{"gray", "gray", 500, kCases[7]}, SoftCase{"all_but_gray", "non-gray", 25, kCases[8]}}) {
        obs_data_t* d = DataFor(k.settings, k.key, k.softness);
        if (!filter) {
            filter = AddFilter(source, d);
        } else {
            obs_source_update(filter, d);
            obs_data_release(d);
        }
        if (path == Path::kCpu) {
            canvas->After(3);
            Feed(source, picture);
        }
        const std::string tag = std::string("soft-") + PathName(path) + "-" + k.key + "-" + std::to_string(k.softness);
        Picture want = QvGray(picture, k.settings, tag,
                              std::string("--key ") + k.option + " --key-softness " + std::to_string(k.softness));
        size_t between = 0;
        std::vector<bool> blended(want.rgba.size() / 4);
        for (size_t i = 0; i < want.rgba.size(); i += 4) {
            const uint32_t a = want.rgba[i + 3];
            blended[i / 4] = a > 0 && a < 255;
            between += blended[i / 4];
            for (int c = 0; c < 3; ++c) want.rgba[i + c] = static_cast<uint8_t>((want.rgba[i + c] * a + 127) / 255);
        }
        EXPECT_GT(between, 0u) << tag << ": no pixel within the softness";
        EXPECT_EQ(CanvasShows({{&want, 0, 0, &blended}}), "") << tag;
    }
}

INSTANTIATE_TEST_SUITE_P(Obs, EachPath, testing::Values(Path::kGpu, Path::kCpu),
                         [](const testing::TestParamInfo<Path>& info) { return std::string(PathName(info.param)); });

class EachCase : public ObsFilter, public testing::WithParamInterface<std::tuple<Path, Case>> {};

TEST_P(EachCase, EqualsQvGrayApply) {
    const auto& [path, c] = GetParam();
    const std::string tag = std::string(PathName(path)) + "-" + c.name;
    const Picture picture = MakePicture(kWidth, kHeight, 2);
    obs_source_t* source = Show(path, picture, tag);
    AddFilter(source, DataFor(c));
    if (path == Path::kCpu) Feed(source, picture);
    const Picture want = QvGray(picture, c, tag);
    EXPECT_EQ(CanvasShows({{&want}}), "");
}

INSTANTIATE_TEST_SUITE_P(Settings, EachCase, testing::Combine(testing::Values(Path::kGpu, Path::kCpu), testing::ValuesIn(kCases)),
                         [](const testing::TestParamInfo<std::tuple<Path, Case>>& info) {
                             return std::string(PathName(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
                         });

// A camera or a media file hands OBS Y'CbCr frames, which OBS converts to
// R'G'B' before any filter sees them (here 4:4:4, BT.709, limited range). The
// filter then works on the GPU on what OBS made of the frame: the canvas
// equals qv-gray apply of the canvas without the filter.
TEST_F(ObsFilter, YuvFramesAreFilteredAsOBSConvertedThem) {
    const size_t plane = static_cast<size_t>(kWidth) * kHeight;
    std::vector<uint8_t> yuv(3 * plane);
    uint32_t state = 7;
    for (size_t i = 0; i < plane; ++i) {
        state = state * 1664525u + 1013904223u;
        const uint32_t v = state >> 8;
        // Luma anywhere in range; chroma mostly near neutral, so that there is gray to find.
        yuv[i] = static_cast<uint8_t>(16 + v % 220);
        yuv[plane + i] = static_cast<uint8_t>(128 + static_cast<int>((v >> 8) % 41) - 20);
        yuv[2 * plane + i] = static_cast<uint8_t>(128 + static_cast<int>((v >> 16) % 41) - 20);
    }
    obs_source_frame frame{};
    for (int p = 0; p < 3; ++p) {
        frame.data[p] = &yuv[p * plane];
        frame.linesize[p] = kWidth;
    }
    frame.width = kWidth;
    frame.height = kHeight;
    frame.format = VIDEO_FORMAT_I444;
    frame.full_range = false;
    video_format_get_parameters_for_format(VIDEO_CS_709, VIDEO_RANGE_PARTIAL, VIDEO_FORMAT_I444, frame.color_matrix,
                                           frame.color_range_min, frame.color_range_max);
    obs_source_t* source = Show(Path::kCpu, Picture{}, "yuv");
    const auto feed = [&] {
        frame.timestamp = os_gettime_ns();
        obs_source_output_video(source, &frame);
    };
    feed();
    // What OBS made of the frame: the canvas once it holds still.
    Picture received = canvas->After(8);
    for (int attempt = 0; attempt < 30; ++attempt) {
        const Picture next = canvas->After(4);
        if (next.rgba == received.rgba) break;
        received = next;
    }
    std::vector<uint32_t> colours;
    for (size_t i = 0; i + 3 < received.rgba.size(); i += 4) {
        colours.push_back(received.rgba[i] | received.rgba[i + 1] << 8 | received.rgba[i + 2] << 16);
    }
    std::sort(colours.begin(), colours.end());
    ASSERT_GT(std::unique(colours.begin(), colours.end()) - colours.begin(), 10000) << "the frame did not show";
    obs_source_t* filter = nullptr;
    for (const Case& c : {kCases[1], kCases[3], kCases[8]}) {
        if (!filter) {
            filter = AddFilter(source, DataFor(c));
        } else {
            obs_data_t* d = DataFor(c);
            obs_source_update(filter, d);
            obs_data_release(d);
        }
        feed();
        const Picture want = QvGray(received, c, std::string("yuv-") + c.name);
        EXPECT_EQ(CanvasShows({{&want}}), "") << c.name;
    }
}

// Many filters on many sources: four sources, two on each path, each with a
// chain of two filters; every quarter of the canvas equals qv-gray applied
// twice.
TEST_F(ObsFilter, ManyFiltersOnManySources) {
    constexpr uint32_t w = kWidth / 2, h = kHeight / 2;
    std::vector<Picture> wants(4);
    std::vector<Picture> pictures;
    std::vector<obs_source_t*> sources;
    std::vector<Expected> regions;
    for (int i = 0; i < 4; ++i) {
        const Path path = i % 2 ? Path::kCpu : Path::kGpu;
        const Case& first = kCases[1 + i];
        const Case& second = kCases[9 - i];
        const std::string tag = "many-" + std::to_string(i);
        pictures.push_back(MakePicture(w, h, 10 + i));
        const uint32_t x = (i % 2) * w, y = (i / 2) * h;
        obs_source_t* source = Show(path, pictures.back(), tag, static_cast<float>(x), static_cast<float>(y));
        AddFilter(source, DataFor(first));
        AddFilter(source, DataFor(second));
        sources.push_back(source);
        wants[i] = QvGray(QvGray(pictures.back(), first, tag + "-first"), second, tag + "-second");
        regions.push_back({&wants[i], x, y});
    }
    for (int i = 1; i < 4; i += 2) Feed(sources[i], pictures[i]);
    EXPECT_EQ(CanvasShows(regions), "");
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new ObsEnvironment);
    return RUN_ALL_TESTS();
}
