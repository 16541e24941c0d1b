// qv:gray-extraction, the filter as a GEGL operation (GIMP's GEGL tool, the
// gegl command). A point filter: every output pixel comes from the input
// pixel at the same place, except in check mode, where the chart covers the
// picture's top-left square; each region then asks the core for its part of
// the chart, placed by the input's bounding box, so tiles and threads give the
// same picture as one piece.
//
// Samples reach the core at the picture's own depth: an 8-bit picture as
// R'G'B'(A) u8, a 16-bit one as u16, in the picture's own babl space, so
// babl adds no rounding of its own (at most an opaque alpha, which the filter
// never reads, or gray widened to R'G'B'). Anything else (float, half, 32-bit
// integers, linear light, premultiplied alpha) is judged at 16 bits: its
// pixels go through R'G'B'(A) u16, and only those the filter changed take the
// 16-bit result; the others keep their values.

#ifdef GEGL_PROPERTIES

enum_start(qv_gray_extraction_matrix)
  enum_value(QV_GRAY_EXTRACTION_BT601, "bt601", "BT.601")
  enum_value(QV_GRAY_EXTRACTION_BT709, "bt709", "BT.709")
enum_end(QvGrayExtractionMatrix)

enum_start(qv_gray_extraction_key)
  enum_value(QV_GRAY_EXTRACTION_KEY_OFF, "off", "Off")
  enum_value(QV_GRAY_EXTRACTION_KEY_GRAY, "gray", "Gray transparent")
  enum_value(QV_GRAY_EXTRACTION_KEY_NON_GRAY, "non-gray", "All but gray transparent")
enum_end(QvGrayExtractionKey)

// The properties, from the filter's parameter table (gegl/properties.h, made by the build):
// names, labels, descriptions, ranges, defaults; labels and descriptions in the user's language.
#define QV_GEGL_SLIDER(id, row)                                                              \
    property_int(id, qv::gegl_op::Translated(qv::gegl_op::PropertyOf(row).label), qv::gegl_op::PropertyOf(row).defaultValue) \
    description(qv::gegl_op::Translated(qv::gegl_op::PropertyOf(row).description))                                   \
    value_range(qv::gegl_op::PropertyOf(row).minimum, qv::gegl_op::PropertyOf(row).maximum)
#define QV_GEGL_BOX(id, row)                                                                           \
    property_boolean(id, qv::gegl_op::Translated(qv::gegl_op::PropertyOf(row).label), qv::gegl_op::PropertyOf(row).defaultValue != 0) \
    description(qv::gegl_op::Translated(qv::gegl_op::PropertyOf(row).description))
#define QV_GEGL_MATRIX(id, row)                                                                           \
    property_enum(id, qv::gegl_op::Translated(qv::gegl_op::PropertyOf(row).label), QvGrayExtractionMatrix, qv_gray_extraction_matrix, \
                  qv::gegl_op::PropertyOf(row).defaultValue ? QV_GRAY_EXTRACTION_BT709 : QV_GRAY_EXTRACTION_BT601) \
    description(qv::gegl_op::Translated(qv::gegl_op::PropertyOf(row).description))

QV_GEGL_PROPERTIES(QV_GEGL_SLIDER, QV_GEGL_BOX, QV_GEGL_MATRIX)

#undef QV_GEGL_SLIDER
#undef QV_GEGL_BOX
#undef QV_GEGL_MATRIX

// The key (the core's, as OBS has it): alpha for a layer mask or transparency.
property_enum(key, qv::gegl_op::Translated("Key"), QvGrayExtractionKey, qv_gray_extraction_key, QV_GRAY_EXTRACTION_KEY_OFF)
  description(qv::gegl_op::Translated("Makes the gray parts, or everything but them, transparent (the output gets an "
                                      "alpha channel)."))
property_int(key_softness, qv::gegl_op::Translated("Key softness"), 0)
  description(qv::gegl_op::Translated("0 keys in two levels; higher lets opacity rise gradually over that many chroma "
                                      "steps past the threshold."))
  value_range(0, 500)

#else

#define GEGL_OP_POINT_FILTER
#define GEGL_OP_NAME qv_gray_extraction
#define GEGL_OP_C_SOURCE qv_gray_extraction.cc

#include <cstring>

// The enum's names go through gettext in the operation's own domain.
#include "gegl/translation.h"
#define GETTEXT_PACKAGE QV_GEGL_TEXT_DOMAIN
#include <glib/gi18n-lib.h>

#include "filter/parameters.h"
#include "gegl/core_adapter.h"
#include "picture/frame.h"
#include "gegl-op.h"

namespace {

using qv::FrameFilter;

enum class Work { kU8, kU16, kOther };

// What prepare chose, kept for process.
struct State {
    FrameFilter* filter;
    Work work;
    int channels;
    const Babl* u16;      // kOther: the u16 format its pixels are judged in
    const Babl* toU16;    // kOther: from the pads' float format to u16
    const Babl* fromU16;  // kOther: and back
};

State* StateOf(GeglOperation* operation) { return static_cast<State*>(GEGL_PROPERTIES(operation)->user_data); }

void prepare(GeglOperation* operation) {
    GeglProperties* o = GEGL_PROPERTIES(operation);
    if (!o->user_data) {
        auto* state = g_new0(State, 1);
        state->filter = FrameFilter::Create();
        o->user_data = state;
    }
    State* state = StateOf(operation);

    const Babl* source = gegl_operation_get_source_format(operation, "input");
    const Babl* space = source ? babl_format_get_space(source) : nullptr;
    const bool keyed = o->key != QV_GRAY_EXTRACTION_KEY_OFF;
    const bool alpha = !source || babl_format_has_alpha(source) || keyed;
    const Babl* type = source ? babl_format_get_type(source, 0) : nullptr;
    // Integer samples go to the core as they are only where they already are
    // R'G'B' (or gray Y', which babl widens to R'G'B' exactly). Linear or
    // premultiplied integers would be rounded once more on the way: those go
    // the float way, which keeps every pixel the filter leaves alone.
    const Babl* model = source ? babl_format_get_model(source) : nullptr;
    const bool direct = model && (babl_model_is(model, "R'G'B'") || babl_model_is(model, "R'G'B'A") ||
                                  babl_model_is(model, "Y'") || babl_model_is(model, "Y'A"));
    const char* name;
    if (direct && type == babl_type("u8")) {
        state->work = Work::kU8;
        name = alpha ? "R'G'B'A u8" : "R'G'B' u8";
    } else if (direct && type == babl_type("u16")) {
        state->work = Work::kU16;
        name = alpha ? "R'G'B'A u16" : "R'G'B' u16";
    } else {
        state->work = Work::kOther;
        name = alpha ? "R'G'B'A float" : "R'G'B' float";
    }
    state->channels = alpha ? 4 : 3;
    const Babl* format = babl_format_with_space(name, space);
    if (state->work == Work::kOther) {
        state->u16 = babl_format_with_space(alpha ? "R'G'B'A u16" : "R'G'B' u16", space);
        state->toU16 = babl_fish(format, state->u16);
        state->fromU16 = babl_fish(state->u16, format);
    }
    gegl_operation_set_format(operation, "input", format);
    gegl_operation_set_format(operation, "output", format);
}

// Each output pixel needs the input pixel at its place and nothing else; the
// chart's place comes from the input's bounding box.
GeglRectangle get_required_for_output(GeglOperation*, const gchar*, const GeglRectangle* roi) { return *roi; }

// Sliders come first in the table, then boxes, then the matrix.
qv::Settings SettingsOf(const GeglProperties* o) {
    int32_t sliders[qv::kSliderCount] = {};
    int32_t boxes[qv::kCheckCount] = {};
#define QV_GEGL_SLIDER_VALUE(id, row) sliders[row] = o->id;
#define QV_GEGL_BOX_VALUE(id, row) boxes[(row) - qv::gegl_op::kSliderProperties] = o->id != FALSE ? 1 : 0;
#define QV_GEGL_MATRIX_VALUE(id, row)
    QV_GEGL_PROPERTIES(QV_GEGL_SLIDER_VALUE, QV_GEGL_BOX_VALUE, QV_GEGL_MATRIX_VALUE)
#undef QV_GEGL_SLIDER_VALUE
#undef QV_GEGL_BOX_VALUE
#undef QV_GEGL_MATRIX_VALUE
    return qv::SettingsFromArrays(sliders, boxes);
}

qv::Matrix MatrixOf(const GeglProperties* o) { return qv::MatrixOf(o->matrix == QV_GRAY_EXTRACTION_BT709); }

// The key and its softness, for pictures that have alpha (prepare gives them one when keyed).
struct Key {
    qv::AlphaKey key;
    int32_t softness;
};

Key KeyOf(const GeglProperties* o) {
    const qv::AlphaKey key = o->key == QV_GRAY_EXTRACTION_KEY_GRAY       ? qv::AlphaKey::kGray
                             : o->key == QV_GRAY_EXTRACTION_KEY_NON_GRAY ? qv::AlphaKey::kAllButGray
                                                                          : qv::AlphaKey::kNone;
    return {key, o->key_softness};
}

// Where the region lies in the picture, for the chart, and its samples.
struct Place {
    qv::Region region;
    qv::Extent picture;
};

// Filters region's samples (rows packed, channels of bytes bytes each) from in into out.
gboolean FilterRegion(FrameFilter& filter, const qv::Settings& settings, qv::Matrix matrix, const Key& key, int bytes,
                      int channels, const void* in, void* out, const Place& place) {
    qv::RgbFrame frame{};
    frame.format = {8 * bytes, channels, 0, 1, 2, channels == 4 ? 3 : -1, matrix};
    frame.in = in;
    frame.out = out;
    frame.inStride = frame.outStride = static_cast<ptrdiff_t>(place.region.width) * channels * bytes;
    frame.region = place.region;
    frame.picture = place.picture;
    frame.key = key.key;
    frame.keySoftness = key.softness;
    return filter.FilterRgb(settings, frame) ? TRUE : FALSE;
}

// Pixels judged at 16 bits, for formats deeper or other than u8 and u16:
// where the filter changed a pixel's u16 colour, its colour becomes the u16
// result; every other pixel is copied as it came.
gboolean ProcessOther(const State& state, const qv::Settings& settings, qv::Matrix matrix, const Key& key,
                      const float* in, float* out, glong samples, const Place& place) {
    const int channels = state.channels;
    const size_t values = static_cast<size_t>(samples) * channels;
    auto* before = g_try_new(guint16, values);
    auto* after = g_try_new(guint16, values);
    auto* result = g_try_new(float, values);
    gboolean ok = before && after && result;
    if (out != in) std::memcpy(out, in, values * sizeof(float));
    if (ok) {
        babl_process(state.toU16, in, before, samples);
        ok = FilterRegion(*state.filter, settings, matrix, key, 2, channels, before, after, place);
    }
    if (ok) {
        babl_process(state.fromU16, after, result, samples);
        for (size_t i = 0; i < values; i += channels) {
            if (std::memcmp(before + i, after + i, 3 * sizeof(guint16)) != 0) {
                std::memcpy(out + i, result + i, 3 * sizeof(float));
            }
            if (key.key != qv::AlphaKey::kNone && before[i + 3] != after[i + 3]) out[i + 3] = result[i + 3];
        }
    }
    g_free(before);
    g_free(after);
    g_free(result);
    return ok;
}

gboolean process(GeglOperation* operation, void* in_buf, void* out_buf, glong samples, const GeglRectangle* roi,
                 gint level) {
    const State* state = StateOf(operation);
    const qv::Settings settings = SettingsOf(GEGL_PROPERTIES(operation));
    const qv::Matrix matrix = MatrixOf(GEGL_PROPERTIES(operation));
    const Key key = KeyOf(GEGL_PROPERTIES(operation));
    const size_t bytes = static_cast<size_t>(samples) * state->channels *
                         (state->work == Work::kU8 ? 1 : state->work == Work::kU16 ? 2 : sizeof(float));
    if (!state->filter || (!qv::ChangesPixels(settings) && key.key == qv::AlphaKey::kNone)) {
        if (out_buf != in_buf) std::memcpy(out_buf, in_buf, bytes);
        return state->filter != nullptr;
    }
    // Coordinates at this level of detail: the picture shrinks with the region.
    const GeglRectangle* box = gegl_operation_source_get_bounding_box(operation, "input");
    GeglRectangle picture = box ? *box : *roi;
    if (box && level > 0) {
        picture = GeglRectangle{picture.x >> level, picture.y >> level, picture.width >> level, picture.height >> level};
    }
    const Place place{{roi->x - picture.x, roi->y - picture.y, roi->width, roi->height}, {picture.width, picture.height}};
    switch (state->work) {
        case Work::kU8:
            return FilterRegion(*state->filter, settings, matrix, key, 1, state->channels, in_buf, out_buf, place);
        case Work::kU16:
            return FilterRegion(*state->filter, settings, matrix, key, 2, state->channels, in_buf, out_buf, place);
        case Work::kOther:
            return ProcessOther(*state, settings, matrix, key, static_cast<const float*>(in_buf),
                                static_cast<float*>(out_buf), samples, place);
    }
    return FALSE;
}

void finalize(GObject* object) {
    GeglProperties* o = GEGL_PROPERTIES(object);
    if (auto* state = static_cast<State*>(o->user_data)) {
        FrameFilter::Destroy(state->filter);
        g_free(state);
        o->user_data = nullptr;
    }
    G_OBJECT_CLASS(gegl_op_parent_class)->finalize(object);
}

}  // namespace

static void gegl_op_class_init(GeglOpClass* klass) {
    GObjectClass* object_class = G_OBJECT_CLASS(klass);
    GeglOperationClass* operation_class = GEGL_OPERATION_CLASS(klass);
    GeglOperationPointFilterClass* point_filter_class = GEGL_OPERATION_POINT_FILTER_CLASS(klass);

    object_class->finalize = finalize;
    operation_class->prepare = prepare;
    operation_class->get_required_for_output = get_required_for_output;
    point_filter_class->process = process;

    gegl_operation_class_set_keys(
        operation_class, "name", "qv:gray-extraction", "title", qv::gegl_op::Translated("Gray Extraction"),
        "categories", "color", "description",
        qv::gegl_op::Translated(
            "Finds the gray parts of the picture, the pixels with little or no colour for their brightness "
            "(concrete, clouds, shadows, a black-and-white print), and shows or changes them. The sliders decide "
            "how little colour still counts as gray: Curve and Strength shape how that limit follows brightness, "
            "from dark to bright; Tolerance raises or lowers it everywhere. The boxes change the picture: "
            "Non-gray white paints everything that is not gray white; Make gray takes the remaining tint out of "
            "the gray parts; Gray black paints the gray parts black (with Non-gray white: a black-and-white "
            "mask); Check mode paints a test chart into the top-left corner that shows which colours count as "
            "gray. With every box off the picture stays as it is."),
        nullptr);
}

#endif
