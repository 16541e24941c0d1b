// The VapourSynth plug-in (API 4): core.qv.Gray(clip, curve, strength,
// tolerance, non_gray_white, make_gray, gray_black, check_mode, matrix) on
// YUV444P8 to YUV444P16 and RGB24 / RGB48 clips. docs/vapoursynth.md.
#include <cstdio>
#include <cstdlib>

#include "VSConstants4.h"
#include "VapourSynth4.h"
#include "scripting/face.h"

namespace {

using qv::kParamCount;
using qv::kParameters;
using qv::ParamKind;
using qv::scripting::ArgumentName;

constexpr char kFunction[] = "Gray";

constexpr qv::scripting::ArgumentList kArguments =
    qv::scripting::MakeArgumentList("clip:vnode;", "", ":int:opt;", ":int:opt;", ":data:opt;");

// Per-filter state, allocated in Create and released in Free; GetFrame reaches it through a const
// pointer, possibly for several frames at once since the filter is registered fmParallel.
struct Instance {
    qv::scripting::Call call;
    // The source clip; Free releases this reference, or refuse does in Create when no filter is
    // made.
    VSNode* node;
    // Set once in Create from the clip's colour family; picks FilterRgbPlanes or FilterPlanes in
    // GetFrame.
    bool rgb;
};

const VSFrame* VS_CC GetFrame(int n, int activationReason, void* instanceData, void**, VSFrameContext* frameCtx,
                              VSCore* core, const VSAPI* vsapi) {
    const auto* d = static_cast<const Instance*>(instanceData);
    // First call for frame n: request the same frame of the source and return nothing until it is
    // ready.
    if (activationReason == arInitial) {
        vsapi->requestFrameFilter(n, d->node, frameCtx);
        return nullptr;
    }
    // Any other activation reason, such as an error, yields no frame.
    if (activationReason != arAllFramesReady) return nullptr;
    const VSFrame* src = vsapi->getFrameFilter(n, d->node, frameCtx);
    const qv::scripting::Settings& settings = d->call.settings;
    // Settings that change no pixel pass the source frame through; its reference goes to the
    // caller instead of being freed.
    if (!qv::ChangesPixels(settings)) return src;
    // A new frame with src's properties, which the core fills from src.
    const VSVideoFormat* format = vsapi->getVideoFrameFormat(src);
    const int width = vsapi->getFrameWidth(src, 0), height = vsapi->getFrameHeight(src, 0);
    VSFrame* dst = vsapi->newVideoFrame(format, width, height, src, core);
    // Planes 0, 1, 2: R', G', B' or Y', Cb, Cr.
    const auto whole = [&](auto& f) {
        for (int p = 0; p < 3; ++p) {
            f.in[p] = vsapi->getReadPtr(src, p);
            f.inStride[p] = vsapi->getStride(src, p);
            f.out[p] = vsapi->getWritePtr(dst, p);
            f.outStride[p] = vsapi->getStride(dst, p);
        }
        // Region and picture are the same size, so each call filters the whole frame at once.
        f.region = {0, 0, width, height};
        f.picture = {width, height};
    };
    bool done;
    if (d->rgb) {
        qv::RgbPlaneFrame f{};
        // RGB clips take their matrix from the settings, not from frame properties.
        f.format = {format->bitsPerSample, settings.matrix};
        whole(f);
        done = d->call.frames->FilterRgbPlanes(settings, f);
    } else {
        // Limited range unless the frame says full.
        int error = 0;
        // A frame without _ColorRange sets error, which also leads to limited range.
        const int64_t range = vsapi->mapGetInt(vsapi->getFramePropertiesRO(src), "_ColorRange", 0, &error);
        qv::PlaneFrame f{};
        f.format = {format->bitsPerSample, !error && range == VSC_RANGE_FULL ? qv::Range::kFull : qv::Range::kLimited};
        whole(f);
        done = d->call.frames->FilterPlanes(settings, f);
    }
    // The source is released on both paths; dst already holds the filtered planes.
    vsapi->freeFrame(src);
    // On failure the half-filled dst is dropped and the error reported through frameCtx.
    if (!done) {
        vsapi->freeFrame(dst);
        vsapi->setFilterError("Gray: not enough memory for the frame", frameCtx);
        return nullptr;
    }
    return dst;
}

// Releases what Create acquired: the node reference, the call started by StartCall, then the
// malloc'd block.
void VS_CC Free(void* instanceData, VSCore*, const VSAPI* vsapi) {
    auto* d = static_cast<Instance*>(instanceData);
    vsapi->freeNode(d->node);
    qv::scripting::EndCall(d->call);
    std::free(d);
}

void VS_CC Create(const VSMap* in, VSMap* out, void*, VSCore* core, const VSAPI* vsapi) {
    char message[256];
    // Writes "Gray: why" as the error of out and drops the node reference taken by mapGetNode.
    const auto refuse = [&](VSNode* node, const char* why) {
        std::snprintf(message, sizeof message, "%s: %s", kFunction, why);
        vsapi->mapSetError(out, message);
        vsapi->freeNode(node);
    };
    VSNode* node = vsapi->mapGetNode(in, "clip", 0, nullptr);
    const VSVideoInfo* vi = vsapi->getVideoInfo(node);
    const VSVideoFormat& f = vi->format;
    // Integer YUV without subsampling, 8 to 16 bits; YUV420P8, with subSamplingW 1, is refused.
    const bool yuv444 = f.colorFamily == cfYUV && f.sampleType == stInteger && f.subSamplingW == 0 &&
                        f.subSamplingH == 0 && f.bitsPerSample >= 8 && f.bitsPerSample <= 16;
    const bool rgb = f.colorFamily == cfRGB && f.sampleType == stInteger &&
                     (f.bitsPerSample == 8 || f.bitsPerSample == 16);
    if (!yuv444 && !rgb) {
        // A variable-format clip has colorFamily cfUndefined and keeps this default name.
        char name[32] = "a variable format";
        if (f.colorFamily != cfUndefined) vsapi->getVideoFormatName(&f, name);
        char why[160];
        std::snprintf(why, sizeof why, "only YUV444P8 to YUV444P16, RGB24 and RGB48 clips are supported, not %s",
                      name);
        refuse(node, why);
        return;
    }

    qv::scripting::Arguments arguments;
    // One key per parameter row: options arrive as data and go through MatrixArgument, the others
    // as ints; a key the caller left out sets error and the row stays not given.
    for (int row = 0; row < kParamCount; ++row) {
        const qv::scripting::Name name = ArgumentName(row);
        const char* key = name.s;
        int error = 0;
        if (kParameters[row].kind == ParamKind::kOption) {
            const char* given = vsapi->mapGetData(in, key, 0, &error);
            if (error) continue;
            char why[160];
            if (!qv::scripting::MatrixArgument(row, given, arguments, why, sizeof why)) {
                refuse(node, why);
                return;
            }
        } else {
            const int64_t value = vsapi->mapGetInt(in, key, 0, &error);
            if (error) continue;
            arguments.given[row] = true;
            arguments.value[row] = value;
        }
    }
    qv::scripting::Settings settings;
    char why[160];
    // SettingsFrom checks the gathered arguments together; its message becomes the refusal.
    if (!qv::scripting::SettingsFrom(arguments, settings, why, sizeof why)) {
        refuse(node, why);
        return;
    }
    auto* d = static_cast<Instance*>(std::malloc(sizeof(Instance)));
    // Covers both a failed malloc and a failed StartCall; freeing a null pointer does nothing.
    if (!d || !qv::scripting::StartCall(d->call, settings)) {
        std::free(d);
        refuse(node, "not enough memory");
        return;
    }
    d->node = node;
    d->rgb = rgb;
    // rpStrictSpatial: output frame n depends only on source frame n.
    const VSFilterDependency deps[] = {{node, rpStrictSpatial}};
    vsapi->createVideoFilter(out, kFunction, vi, GetFrame, Free, fmParallel, deps, 1, d, core);
}

}  // namespace

VS_EXTERNAL_API(void) VapourSynthPluginInit2(VSPlugin* plugin, const VSPLUGINAPI* vspapi) {
    // The namespace "qv" makes the function core.qv.Gray.
    vspapi->configPlugin("org.qv-gray", "qv", "qv-gray: gray extraction", VS_MAKE_VERSION(QV_VERSION_MAJOR, QV_VERSION_MINOR),
                         VAPOURSYNTH_API_VERSION, 0, plugin);
    // Registered with the same argument specification that Create reads back by ArgumentName; it
    // returns one clip.
    vspapi->registerFunction(kFunction, kArguments.s, "clip:vnode;", Create, nullptr, plugin);
}
