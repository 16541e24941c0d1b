// The VapourSynth plug-in (API 4): core.qv.Gray(clip, curve, strength,
// tolerance, non_gray_white, make_gray, gray_black, check_mode, matrix) on
// YUV444P8 to YUV444P16 and RGB24 / RGB48 clips. docs/vapoursynth.md.
#include <cstdio>
#include <memory>
#include <new>
#include <utility>

#include "VSConstants4.h"
#include "VapourSynth4.h"
#include "scripting/face.h"

namespace {

using qv::kParamCount;
using qv::kParameters;
using qv::ParamKind;
using qv::scripting::ArgumentName;
using qv::scripting::FrameFilter;

constexpr char kFunction[] = "Gray";

// "clip:vnode;curve:int:opt;...;matrix:data:opt;", from the parameter table.
struct ArgumentList {
    char s[512];
};
constexpr ArgumentList MakeArgumentList() {
    ArgumentList list{};
    int n = 0;
    const auto add = [&](const char* text) {
        for (int i = 0; text[i]; ++i) list.s[n++] = text[i];
    };
    add("clip:vnode;");
    for (int row = 0; row < kParamCount; ++row) {
        add(ArgumentName(row).s);
        add(kParameters[row].kind == ParamKind::kOption ? ":data:opt;" : ":int:opt;");
    }
    return list;
}
constexpr ArgumentList kArguments = MakeArgumentList();

struct Instance {
    VSNode* node;
    std::unique_ptr<FrameFilter> filter;
    bool rgb;
};

const VSFrame* VS_CC GetFrame(int n, int activationReason, void* instanceData, void**, VSFrameContext* frameCtx,
                              VSCore* core, const VSAPI* vsapi) {
    const auto* d = static_cast<const Instance*>(instanceData);
    if (activationReason == arInitial) {
        vsapi->requestFrameFilter(n, d->node, frameCtx);
        return nullptr;
    }
    if (activationReason != arAllFramesReady) return nullptr;
    const VSFrame* src = vsapi->getFrameFilter(n, d->node, frameCtx);
    if (!d->filter->ChangesPixels()) return src;
    VSFrame* dst = vsapi->copyFrame(src, core);
    vsapi->freeFrame(src);
    const int width = vsapi->getFrameWidth(dst, 0), height = vsapi->getFrameHeight(dst, 0);
    qv::scripting::Plane planes[3];
    for (int p = 0; p < 3; ++p) planes[p] = {vsapi->getWritePtr(dst, p), vsapi->getStride(dst, p)};
    bool done;
    if (d->rgb) {
        const int step = vsapi->getVideoFrameFormat(dst)->bytesPerSample;
        done = d->filter->FilterRgb({planes[0], planes[1], planes[2], step}, width, height);
    } else {
        // Limited range unless the frame says full.
        int error = 0;
        const int64_t range = vsapi->mapGetInt(vsapi->getFramePropertiesRO(dst), "_ColorRange", 0, &error);
        const qv::Range r = !error && range == VSC_RANGE_FULL ? qv::Range::kFull : qv::Range::kLimited;
        done = d->filter->FilterYcbcr(r, planes[0], planes[1], planes[2], width, height);
    }
    if (!done) {
        vsapi->freeFrame(dst);
        vsapi->setFilterError("Gray: not enough memory for the frame", frameCtx);
        return nullptr;
    }
    return dst;
}

void VS_CC Free(void* instanceData, VSCore*, const VSAPI* vsapi) {
    auto* d = static_cast<Instance*>(instanceData);
    vsapi->freeNode(d->node);
    delete d;
}

void VS_CC Create(const VSMap* in, VSMap* out, void*, VSCore* core, const VSAPI* vsapi) {
    char message[256];
    const auto refuse = [&](VSNode* node, const char* why) {
        std::snprintf(message, sizeof message, "%s: %s", kFunction, why);
        vsapi->mapSetError(out, message);
        vsapi->freeNode(node);
    };
    VSNode* node = vsapi->mapGetNode(in, "clip", 0, nullptr);
    const VSVideoInfo* vi = vsapi->getVideoInfo(node);
    const VSVideoFormat& f = vi->format;
    const bool yuv444 = f.colorFamily == cfYUV && f.sampleType == stInteger && f.subSamplingW == 0 &&
                        f.subSamplingH == 0 && f.bitsPerSample >= 8 && f.bitsPerSample <= 16;
    const bool rgb = f.colorFamily == cfRGB && f.sampleType == stInteger &&
                     (f.bitsPerSample == 8 || f.bitsPerSample == 16);
    if (!yuv444 && !rgb) {
        char name[32] = "a variable format";
        if (f.colorFamily != cfUndefined) vsapi->getVideoFormatName(&f, name);
        char why[160];
        std::snprintf(why, sizeof why, "only YUV444P8 to YUV444P16, RGB24 and RGB48 clips are supported, not %s",
                      name);
        refuse(node, why);
        return;
    }

    qv::scripting::Arguments arguments;
    for (int row = 0; row < kParamCount; ++row) {
        const qv::scripting::Name name = ArgumentName(row);
        const char* key = name.s;
        int error = 0;
        if (kParameters[row].kind == ParamKind::kOption) {
            const char* given = vsapi->mapGetData(in, key, 0, &error);
            if (error) continue;
            const int matrix = qv::scripting::MatrixFromName(given);
            if (matrix < 0) {
                char why[160];
                std::snprintf(why, sizeof why, "%s must be \"bt601\" or \"bt709\", not \"%.40s\"", key, given);
                refuse(node, why);
                return;
            }
            arguments.given[row] = true;
            arguments.value[row] = matrix;
        } else {
            const int64_t value = vsapi->mapGetInt(in, key, 0, &error);
            if (error) continue;
            arguments.given[row] = true;
            arguments.value[row] = value;
        }
    }
    qv::scripting::Settings settings;
    char why[160];
    if (!qv::scripting::SettingsFrom(arguments, settings, why, sizeof why)) {
        refuse(node, why);
        return;
    }
    auto filter = FrameFilter::Make(settings, rgb ? FrameFilter::Colour::kRgb : FrameFilter::Colour::kYcbcr,
                                    f.bitsPerSample);
    if (!filter) {
        refuse(node, "not enough memory");
        return;
    }
    auto* d = new (std::nothrow) Instance{node, std::move(filter), rgb};
    if (!d) {
        refuse(node, "not enough memory");
        return;
    }
    const VSFilterDependency deps[] = {{node, rpStrictSpatial}};
    vsapi->createVideoFilter(out, kFunction, vi, GetFrame, Free, fmParallel, deps, 1, d, core);
}

}  // namespace

VS_EXTERNAL_API(void) VapourSynthPluginInit2(VSPlugin* plugin, const VSPLUGINAPI* vspapi) {
    vspapi->configPlugin("org.qv-gray", "qv", "qv-gray: gray extraction", VS_MAKE_VERSION(QV_VERSION_MAJOR, QV_VERSION_MINOR),
                         VAPOURSYNTH_API_VERSION, 0, plugin);
    vspapi->registerFunction(kFunction, kArguments.s, "clip:vnode;", Create, nullptr, plugin);
}
