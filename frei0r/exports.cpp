// The frei0r entry points (API 1.2), written directly over Instance. Nothing
// else is exported (the build's version script, on Windows its module
// definition: cmake/QvPluginModule.cmake),
// and no exception leaves a function here.
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>

#include "frei0r/instance.h"
#include "frei0r/mapping.h"

extern "C" {  // frei0r.h declares C functions without saying so
#include <frei0r.h>
}

#if defined(_WIN32)
#define QV_F0R_EXPORT extern "C"  // exported by name through the build's module definition
#else
#define QV_F0R_EXPORT extern "C" __attribute__((visibility("default")))
#endif

using qv::frei0r::Instance;
using qv::frei0r::kParamCount;

// Neither sets up nor tears down anything: hosts call them once, repeatedly or never.
QV_F0R_EXPORT int f0r_init() { return 1; }
QV_F0R_EXPORT void f0r_deinit() {}

QV_F0R_EXPORT void f0r_get_plugin_info(f0r_plugin_info_t* info) {
    info->name = "qv_gray";
    info->author = "Quelmo";
    info->plugin_type = F0R_PLUGIN_TYPE_FILTER;
    info->color_model = F0R_COLOR_MODEL_RGBA8888;
    info->frei0r_version = FREI0R_MAJOR_VERSION;
    info->major_version = 0;
    info->minor_version = 0;
    info->num_params = kParamCount;
    info->explanation =
        "Gray extraction: finds the gray (nearly colourless) pixels, those whose chroma is below a threshold "
        "that falls from black to white; paints the others white, removes the colour of the gray ones or "
        "paints them black, as the boxes say.";
}

QV_F0R_EXPORT void f0r_get_param_info(f0r_param_info_t* info, int index) {
    if (index < 0 || index >= kParamCount) return;
    info->name = qv::frei0r::ParameterAt(index).name;
    info->type = qv::frei0r::IsBool(index) ? F0R_PARAM_BOOL : F0R_PARAM_DOUBLE;
    info->explanation = qv::frei0r::Explanation(index);
}

QV_F0R_EXPORT f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
    // The filter's frames count pixels in int32.
    if (width > INT32_MAX || height > INT32_MAX) return nullptr;
    return Instance::Create(width, height);
}

QV_F0R_EXPORT void f0r_destruct(f0r_instance_t instance) { Instance::Destroy(static_cast<Instance*>(instance)); }

QV_F0R_EXPORT void f0r_set_param_value(f0r_instance_t instance, f0r_param_t param, int index) {
    static_cast<Instance*>(instance)->SetParam(index, *static_cast<const double*>(param));
}

QV_F0R_EXPORT void f0r_get_param_value(f0r_instance_t instance, f0r_param_t param, int index) {
    if (index < 0 || index >= kParamCount) return;
    *static_cast<double*>(param) = static_cast<Instance*>(instance)->GetParam(index);
}

QV_F0R_EXPORT void f0r_update(f0r_instance_t instance, double, const uint32_t* inframe, uint32_t* outframe) {
    static_cast<Instance*>(instance)->Update(reinterpret_cast<const uint8_t*>(inframe),
                                             reinterpret_cast<uint8_t*>(outframe));
}

QV_F0R_EXPORT void f0r_update2(f0r_instance_t instance, double time, const uint32_t* inframe1, const uint32_t*,
                               const uint32_t*, uint32_t* outframe) {
    f0r_update(instance, time, inframe1, outframe);
}
