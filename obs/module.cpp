// The OBS Studio module: the filter "qv_gray_filter". Settings come from OBS's
// properties; pixels go through the core (obs/core_adapter.h): on the GPU for
// sources OBS renders there (captures, images, scenes), through an effect fed
// with the core's tables, and on the CPU for asynchronous sources whose frames
// come as packed R'G'B' (filter_video).
#include <obs-module.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "filter/presets.h"
#include "obs/core_adapter.h"

// Text keys below are looked up with obs_module_text in the module's locale files, falling back to
// en-US.
OBS_DECLARE_MODULE()
OBS_MODULE_USE_DEFAULT_LOCALE("qv-gray", "en-US")

MODULE_EXPORT const char* obs_module_description(void) { return "qv_gray: gray extraction"; }

namespace {

using Settings = qv::obs::FaceSettings;

using qv::obs::Property;

// The sliders, boxes and matrix come from the filter's table
// (qv::obs::Properties()); the key is OBS's own.
constexpr const char* kKeyId = "key_mode";
// Its default "" is the list's first line (PresetChoose).
constexpr const char* kPresetId = "preset";  // a list that sets the others (AddPresets)
// Parallel to kKeys: the string at index k in saved settings selects kKeys[k].
constexpr const char* kKeyValues[] = {"off", "gray", "all_but_gray"};

// Clamped to 0..qv::kMaxKeySoftness whenever settings are read.
constexpr const char* kSoftnessId = "key_softness";

constexpr qv::AlphaKey kKeys[] = {qv::AlphaKey::kNone, qv::AlphaKey::kGray, qv::AlphaKey::kAllButGray};

// Turns OBS's data into the core's terms, clamping rather than taking saved values as they are. A
// slider with range 0..100 that holds 150 becomes 100. A matrix other than "bt709" means BT.601. A
// key string not among kKeyValues leaves the key off. Box values are gathered by index first
// because RecolourFromBoxes takes three of them together.
Settings SettingsFrom(obs_data_t* data) {
    Settings s{};
    bool boxes[qv::kCheckCount] = {};
    for (const Property& p : qv::obs::Properties()) {
        const char* id = p.id.c_str();
        switch (p.kind) {
            case Property::Kind::kSlider: {
                const long long v = obs_data_get_int(data, id);
                s.filter.sliders[p.index] = static_cast<int32_t>(v < p.min ? p.min : (v > p.max ? p.max : v));
                break;
            }
            case Property::Kind::kBox: boxes[p.index] = obs_data_get_bool(data, id); break;
            case Property::Kind::kMatrix:
                s.matrix = qv::MatrixOf(std::strcmp(obs_data_get_string(data, id), "bt709") == 0);
                break;
        }
    }
    s.filter.recolour = qv::RecolourFromBoxes(boxes[qv::kNonGrayWhite], boxes[qv::kMakeGray], boxes[qv::kGrayBlack]);
    s.filter.checkMode = boxes[qv::kCheckMode];
    s.key = qv::AlphaKey::kNone;
    const char* key = obs_data_get_string(data, kKeyId);
    for (int k = 0; k < 3; ++k) {
        if (std::strcmp(key, kKeyValues[k]) == 0) s.key = kKeys[k];
    }
    const long long softness = obs_data_get_int(data, kSoftnessId);
    s.keySoftness = static_cast<int32_t>(softness < 0 ? 0 : (softness > qv::kMaxKeySoftness ? qv::kMaxKeySoftness : softness));
    return s;
}

// Compares sliders, the recolour's gray and nonGrayWhite, check mode, matrix, key and softness one
// by one. PrepareTables remakes the check chart when this is false.
bool SameSettings(const Settings& a, const Settings& b) {
    for (int k = 0; k < qv::kSliderCount; ++k) {
        if (a.filter.sliders[k] != b.filter.sliders[k]) return false;
    }
    return a.filter.recolour.gray == b.filter.recolour.gray &&
           a.filter.recolour.nonGrayWhite == b.filter.recolour.nonGrayWhite &&
           a.filter.checkMode == b.filter.checkMode && a.matrix == b.matrix && a.key == b.key &&
           a.keySoftness == b.keySoftness;
}

// The effect's parameters, looked up once when it is made.
struct EffectParams {
    // Handles into effect, usable only while the effect lives; Render sets each of them on every
    // frame.
    gs_eparam_t *matrixK, *quotY, *quotCb, *quotCr, *scales, *mode, *frame, *ends, *lumaTable, *ties, *chartPixels,
        *chartRgba;
};

EffectParams ParamsOf(gs_effect_t* e) {
    const auto get = [e](const char* name) { return gs_effect_get_param_by_name(e, name); };
    return {get("matrix_k"), get("quot_y"), get("quot_cb"), get("quot_cr"),     get("scales"),       get("mode"),
            get("frame"),    get("ends"),   get("luma_table"), get("ties"), get("chart_pixels"), get("chart_rgba")};
}

// One per filter instance, made by Create and deleted by Destroy. settings is shared across
// threads under the mutex. filteredOnCpu is set by FilterVideo and read by Render. The GPU fields
// are caches that PrepareTables compares with the current settings before remaking anything.
struct GrayFilter {
    obs_source_t* context = nullptr;

    std::mutex settingsMutex;  // OBS updates from its UI thread while frames are drawn
    Settings settings{};

    qv::obs::Filter core;  // shared by the render and the asynchronous frames

    // GPU side, touched only in the graphics context.
    gs_effect_t* effect = nullptr;
    EffectParams params{};
    // Its state's address is compared with fresh thresholds to tell whether the core made new
    // ones.
    qv::ThresholdsRef lumaFrom;  // the thresholds the luma table was made from
    gs_texture_t* lumaTable = nullptr;
    gs_texture_t* ties = nullptr;
    gs_texture_t* chartPixels = nullptr;
    gs_texture_t* chartRgba = nullptr;
    bool lumaValid = false;
    vec2 ends{};  // the bytes of black and white as the core writes them, over 255
    // The settings the luma table was last made for; only its matrix is compared.
    Settings lumaFor{};
    // The size and settings the check chart textures were last made for.
    int32_t chartSize = 0;
    Settings chartFor{};
    // Whether the parent's last frame was filtered on the CPU, so the render leaves it alone.
    std::atomic<bool> filteredOnCpu{false};
};

const char* GetName(void*) { return obs_module_text("GrayExtraction"); }

// Parses outside the lock, so the lock is held only for the copy that Render and FilterVideo read
// through CurrentSettings.
void Update(void* data, obs_data_t* settings) {
    auto* f = static_cast<GrayFilter*>(data);
    const Settings s = SettingsFrom(settings);
    std::lock_guard lock(f->settingsMutex);
    f->settings = s;
}

// Packs both matrices' tables into one 256 x 256 RGBA16 texture. Texel i = r * 256 + g holds
// BT.601's two blues in R and G and BT.709's in B and A; for example, r = 10, g = 20 is texel
// 2580. Returns nullptr when either table is empty, and Render then passes frames through.
gs_texture_t* MakeTiesTexture() {
    const std::vector<uint16_t>& bt601 = qv::obs::TiesRoundingDown(false);
    const std::vector<uint16_t>& bt709 = qv::obs::TiesRoundingDown(true);
    if (bt601.empty() || bt709.empty()) return nullptr;
    std::vector<uint16_t> texels(256 * 256 * 4);
    for (size_t i = 0; i < 256 * 256; ++i) {
        texels[4 * i] = bt601[2 * i];
        texels[4 * i + 1] = bt601[2 * i + 1];
        texels[4 * i + 2] = bt709[2 * i];
        texels[4 * i + 3] = bt709[2 * i + 1];
    }
    const auto* rows = reinterpret_cast<const uint8_t*>(texels.data());
    return gs_texture_create(256, 256, GS_RGBA16, 1, &rows, 0);
}

// Graphics objects are made inside obs_enter_graphics, and the path from obs_module_file is freed
// with bfree either way. A failed effect or ties texture is logged, but the filter is still
// created and Render skips it. Update at the end loads the initial settings.
void* Create(obs_data_t* settings, obs_source_t* context) {
    auto* f = new GrayFilter;
    f->context = context;
    char* path = obs_module_file("qv_gray.effect");
    obs_enter_graphics();
    if (path) f->effect = gs_effect_create_from_file(path, nullptr);
    if (f->effect) f->params = ParamsOf(f->effect);
    f->ties = MakeTiesTexture();
    obs_leave_graphics();
    bfree(path);
    if (!f->effect || !f->ties) {
        blog(LOG_ERROR, "[qv-gray] %s", f->effect ? "the colour tables could not be made" : "qv_gray.effect did not load");
    }
    Update(f, settings);
    return f;
}

// Graphics objects are destroyed inside the graphics context, before the filter itself is deleted.
void Destroy(void* data) {
    auto* f = static_cast<GrayFilter*>(data);
    obs_enter_graphics();
    gs_effect_destroy(f->effect);
    gs_texture_destroy(f->lumaTable);
    gs_texture_destroy(f->ties);
    gs_texture_destroy(f->chartPixels);
    gs_texture_destroy(f->chartRgba);
    obs_leave_graphics();
    delete f;
}

// Defaults come from the same table as the properties, so each row gets its table default; a
// nonzero matrix default means bt709.
void GetDefaults(obs_data_t* settings) {
    for (const Property& p : qv::obs::Properties()) {
        const char* id = p.id.c_str();
        switch (p.kind) {
            case Property::Kind::kSlider: obs_data_set_default_int(settings, id, p.defaultValue); break;
            case Property::Kind::kBox: obs_data_set_default_bool(settings, id, p.defaultValue != 0); break;
            case Property::Kind::kMatrix: obs_data_set_default_string(settings, id, p.defaultValue ? "bt709" : "bt601"); break;
        }
    }
    obs_data_set_default_string(settings, kKeyId, "off");
    obs_data_set_default_string(settings, kPresetId, "");
    obs_data_set_default_int(settings, kSoftnessId, 0);
}

// The presets list (filter/presets.h): picking one sets every slider, box
// and the key as the preset says, then the list goes back to its first line.
// OBS's text key of a preset: "Preset" and its name's words capitalised ("strict-mask" -> PresetStrictMask).
std::string PresetTextKey(const qv::Preset& preset) {
    // wordStart starts true, so the first letter is capitalised. Each '-' is dropped and
    // capitalises the letter after it. Only ASCII a..z change case.
    std::string key = "Preset";
    bool wordStart = true;
    for (const char* c = preset.name; *c; ++c) {
        if (*c == '-') {
            wordStart = true;
            continue;
        }
        key += wordStart && *c >= 'a' && *c <= 'z' ? static_cast<char>(*c - 'a' + 'A') : *c;
        wordStart = false;
    }
    return key;
}

// Called by OBS when the preset list changes. Returns false, asking for no refresh, when the value
// names no preset. Otherwise it writes each slider and box from the preset. The table row is
// rebuilt from the property's index: a box at index 1 reads row kFirstCheckParam + 1. It then sets
// the key to gray or off, resets the list and returns true so that OBS redraws the properties with
// the new values.
bool PresetChosen(obs_properties_t*, obs_property_t*, obs_data_t* settings) {
    const qv::Preset* preset = qv::FindPreset(obs_data_get_string(settings, kPresetId));
    if (!preset) return false;
    for (const Property& p : qv::obs::Properties()) {
        const int row = p.kind == Property::Kind::kSlider ? p.index : qv::kFirstCheckParam + p.index;
        switch (p.kind) {
            case Property::Kind::kSlider: obs_data_set_int(settings, p.id.c_str(), qv::PresetValueOf(*preset, row)); break;
            case Property::Kind::kBox: obs_data_set_bool(settings, p.id.c_str(), qv::PresetValueOf(*preset, row) != 0); break;
            case Property::Kind::kMatrix: break;  // the picture's, not the preset's
        }
    }
    obs_data_set_string(settings, kKeyId, preset->keyGray ? "gray" : "off");
    obs_data_set_string(settings, kPresetId, "");
    return true;
}

// The list's first line has the value "", matching the default set in GetDefaults, so the list
// shows that line until a preset is picked.
void AddPresets(obs_properties_t* props) {
    obs_properties_add_text(props, "tick_a_box", obs_module_text("TickABox"), OBS_TEXT_INFO);
    obs_property_t* list =
        obs_properties_add_list(props, kPresetId, obs_module_text("Preset"), OBS_COMBO_TYPE_LIST, OBS_COMBO_FORMAT_STRING);
    obs_property_list_add_string(list, obs_module_text("PresetChoose"), "");
    for (const qv::Preset& preset : qv::kPresets) {
        obs_property_list_add_string(list, obs_module_text(PresetTextKey(preset).c_str()), preset.name);
    }
    obs_property_set_modified_callback(list, PresetChosen);
}

// In the dialog, the info text and preset list come first. Every table row follows in the order
// Properties() gives, then key mode and softness. Slider ranges are the table's, the same bounds
// SettingsFrom clamps to, and each row's tooltip is its textKey plus "Tip".
obs_properties_t* GetProperties(void*) {
    obs_properties_t* props = obs_properties_create();
    AddPresets(props);
    for (const Property& p : qv::obs::Properties()) {
        const char* id = p.id.c_str();
        const char* text = obs_module_text(p.textKey.c_str());
        obs_property_t* added = nullptr;
        switch (p.kind) {
            case Property::Kind::kSlider: added = obs_properties_add_int_slider(props, id, text, p.min, p.max, 1); break;
            case Property::Kind::kBox: added = obs_properties_add_bool(props, id, text); break;
            case Property::Kind::kMatrix:
                added = obs_properties_add_list(props, id, text, OBS_COMBO_TYPE_LIST, OBS_COMBO_FORMAT_STRING);
                obs_property_list_add_string(added, "BT.601", "bt601");
                obs_property_list_add_string(added, "BT.709", "bt709");
                break;
        }
        obs_property_set_long_description(added, obs_module_text((p.textKey + "Tip").c_str()));
    }
    obs_property_t* key =
        obs_properties_add_list(props, kKeyId, obs_module_text("KeyMode"), OBS_COMBO_TYPE_LIST, OBS_COMBO_FORMAT_STRING);
    obs_property_list_add_string(key, obs_module_text("KeyOff"), "off");
    obs_property_list_add_string(key, obs_module_text("KeyGray"), "gray");
    obs_property_list_add_string(key, obs_module_text("KeyAllButGray"), "all_but_gray");
    obs_property_set_long_description(key, obs_module_text("KeyModeTip"));
    obs_property_t* softness =
        obs_properties_add_int_slider(props, kSoftnessId, obs_module_text("KeySoftness"), 0, qv::kMaxKeySoftness, 1);
    obs_property_set_long_description(softness, obs_module_text("KeySoftnessTip"));
    return props;
}

// Returns a copy taken under the lock, so the caller works on one consistent set even if Update
// runs meanwhile.
Settings CurrentSettings(GrayFilter* f) {
    std::lock_guard lock(f->settingsMutex);
    return f->settings;
}

// Brings the effect's tables up to date with s for a width x height frame;
// false when they cannot be had.
bool PrepareTables(GrayFilter* f, const Settings& s, int32_t width, int32_t height) {
    // An empty ThresholdsRef means the core could not give them, and the frame is passed through.
    const qv::ThresholdsRef thresholds = f->core.Thresholds(s);
    if (!thresholds) return false;
    // Thresholds count as new when none were held or when the core hands back a different state
    // object from the one the luma table came from.
    const bool rebuilt = !f->lumaFrom || &thresholds.state() != &f->lumaFrom.state();
    if (rebuilt || !f->lumaValid || f->lumaFor.matrix != s.matrix) {
        std::vector<float> pairs(2 * 4096);
        qv::obs::Filter::LumaTable(thresholds, s.matrix, pairs.data());
        // ends holds the bytes of luma 0 (pairs[1]) and luma 4095 (pairs[8191]), scaled to 0..1.
        vec2_set(&f->ends, pairs[1] / 255.0f, pairs[2 * 4095 + 1] / 255.0f);
        const auto* row = reinterpret_cast<const uint8_t*>(pairs.data());
        // The first use creates a dynamic 4096 x 1 texture, and later uploads reuse it; each row
        // is 4096 * 2 * 4 = 32768 bytes.
        if (!f->lumaTable) {
            f->lumaTable = gs_texture_create(4096, 1, GS_RG32F, 1, &row, GS_DYNAMIC);
        } else {
            gs_texture_set_image(f->lumaTable, row, 4096 * 2 * sizeof(float), false);
        }
        f->lumaValid = f->lumaTable != nullptr;
        f->lumaFor = s;
        f->lumaFrom = thresholds;
    }
    // With check mode off, the chart textures are neither made nor freed.
    if (!s.filter.checkMode) return f->lumaValid;
    const int32_t n = width < height ? width : height;
    // The chart is remade when the thresholds, the square's size or the settings change, or when a
    // texture is missing. The old textures are freed first. For n <= 0 none are made and chartSize
    // stays 0. When a texture fails, false is returned with chartSize still 0, so the next frame
    // tries again.
    if (rebuilt || n != f->chartSize || !SameSettings(s, f->chartFor) || !f->chartPixels) {
        std::vector<uint16_t> pixels;
        std::vector<uint8_t> rgba;
        f->core.CheckSquare(thresholds, s, width, height, pixels, rgba);
        gs_texture_destroy(f->chartPixels);
        gs_texture_destroy(f->chartRgba);
        f->chartPixels = f->chartRgba = nullptr;
        f->chartSize = 0;
        if (n > 0) {
            const auto* p = reinterpret_cast<const uint8_t*>(pixels.data());
            const uint8_t* c = rgba.data();
            f->chartPixels = gs_texture_create(n, n, GS_RGBA16, 1, &p, 0);
            f->chartRgba = gs_texture_create(n, n, GS_RGBA_UNORM, 1, &c, 0);
            if (!f->chartPixels || !f->chartRgba) return false;
        }
        f->chartSize = n;
        f->chartFor = s;
    }
    return f->lumaValid;
}

// Sends four ints as one value; callers pass 0 in any slot they do not use.
void SetInt4(gs_eparam_t* param, int a, int b, int c, int d) {
    const int v[4] = {a, b, c, d};
    gs_effect_set_val(param, v, sizeof v);
}

// The filter works on 8-bit R'G'B' as sRGB-like SDR samples, whatever the source.
gs_color_space GetColorSpace(void*, size_t, const gs_color_space*) { return GS_CS_SRGB; }

// Passes the frame through unfiltered in four cases: FilterVideo already filtered an asynchronous
// parent's frame on the CPU, the effect or ties are missing, the target has no size, or the tables
// cannot be made. Otherwise it sets every effect parameter from one settings snapshot and draws
// the target through the effect at its base size.
void Render(void* data, gs_effect_t*) {
    auto* f = static_cast<GrayFilter*>(data);
    obs_source_t* target = obs_filter_get_target(f->context);
    obs_source_t* parent = obs_filter_get_parent(f->context);
    const bool asyncParent = parent && (obs_source_get_output_flags(parent) & OBS_SOURCE_ASYNC) != 0;
    const auto width = static_cast<int32_t>(obs_source_get_base_width(target));
    const auto height = static_cast<int32_t>(obs_source_get_base_height(target));
    const Settings s = CurrentSettings(f);
    if ((asyncParent && f->filteredOnCpu.load()) || !f->effect || !f->ties || width <= 0 || height <= 0 ||
        !PrepareTables(f, s, width, height)) {
        obs_source_skip_video_filter(f->context);
        return;
    }
    // When OBS declines to begin, nothing is drawn for this frame.
    if (!obs_source_process_filter_begin(f->context, GS_RGBA, OBS_NO_DIRECT_RENDERING)) return;

    gs_effect_t* e = f->effect;
    const EffectParams& p = f->params;
    const bool bt709 = s.matrix == qv::Matrix::kBt709;
    const bool check = s.filter.checkMode;
    const qv::obs::ConversionConstants k = qv::obs::ConversionOf(bt709);
    SetInt4(p.matrixK, k.kr, k.kg, k.kb, k.d);
    SetInt4(p.quotY, k.y[0], k.y[1], k.y[2], 0);
    SetInt4(p.quotCb, k.cb[0], k.cb[1], k.cb[2], 0);
    SetInt4(p.quotCr, k.cr[0], k.cr[1], k.cr[2], 0);
    const vec4 scales{{{k.yScale, k.cbScale, k.crScale, 0.0f}}};
    gs_effect_set_vec4(p.scales, &scales);
    // mode packs the recolour's gray choice, nonGrayWhite, the key and the matrix. frame packs the
    // size, the chart's size (0 with check mode off) and the softness.
    SetInt4(p.mode, static_cast<int>(s.filter.recolour.gray), s.filter.recolour.nonGrayWhite ? 1 : 0,
            static_cast<int>(s.key), bt709 ? 1 : 0);
    SetInt4(p.frame, width, height, check ? f->chartSize : 0, s.keySoftness);
    gs_effect_set_vec2(p.ends, &f->ends);
    gs_effect_set_texture(p.lumaTable, f->lumaTable);
    gs_effect_set_texture(p.ties, f->ties);
    // With check mode off the square is empty, but the effect still names textures.
    gs_effect_set_texture(p.chartPixels, check ? f->chartPixels : f->ties);
    gs_effect_set_texture(p.chartRgba, check ? f->chartRgba : f->ties);
    obs_source_process_filter_end(f->context, e, static_cast<uint32_t>(width), static_cast<uint32_t>(height));
}

// Runs for each asynchronous frame and filters it in place in plane 0 with the byte offsets chosen
// below. filteredOnCpu records which path took the frame, so that Render neither filters it twice
// nor leaves it unfiltered.
obs_source_frame* FilterVideo(void* data, obs_source_frame* frame) {
    auto* f = static_cast<GrayFilter*>(data);
    int r, g, b, alpha;
    switch (frame->format) {
        case VIDEO_FORMAT_RGBA: r = 0, g = 1, b = 2, alpha = 3; break;
        case VIDEO_FORMAT_BGRA: r = 2, g = 1, b = 0, alpha = 3; break;
        case VIDEO_FORMAT_BGRX: r = 2, g = 1, b = 0, alpha = -1; break;
        default: r = g = b = alpha = -1; break;
    }
    const Settings s = CurrentSettings(f);
    // Other layouts, and key mode on frames without alpha, are left to the
    // GPU: OBS converts the frame to R'G'B' with alpha first.
    if (r < 0 || (alpha < 0 && s.key != qv::AlphaKey::kNone)) {
        f->filteredOnCpu.store(false);
        return frame;
    }
    f->core.FilterPacked(frame->data[0], frame->linesize[0], static_cast<int32_t>(frame->width),
                         static_cast<int32_t>(frame->height), r, g, b, alpha, s);
    f->filteredOnCpu.store(true);
    return frame;
}

}  // namespace

// Registers the filter with its callbacks: filter_video for asynchronous frames, and video_render
// for what OBS draws on the GPU.
bool obs_module_load(void) {
    obs_source_info info{};
    info.id = "qv_gray_filter";
    info.type = OBS_SOURCE_TYPE_FILTER;
    info.output_flags = OBS_SOURCE_VIDEO;
    info.get_name = GetName;
    info.create = Create;
    info.destroy = Destroy;
    info.update = Update;
    info.get_defaults = GetDefaults;
    info.get_properties = GetProperties;
    info.video_render = Render;
    info.filter_video = FilterVideo;
    info.video_get_color_space = GetColorSpace;
    obs_register_source(&info);
    return true;
}
