// The built qv_gray.so, loaded as a frei0r host loads it.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <stdexcept>
#include <string>

extern "C" {
#include <frei0r.h>
}

namespace qvtest {

class Frei0rPlugin {
public:
    // RTLD_NOW binds every undefined symbol at load, so an unresolvable dependency fails here in
    // dlopen rather than on a later call. Every listed f0r_ export must exist, or construction
    // throws naming it.
    explicit Frei0rPlugin(const char* path) : handle_(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
        if (!handle_) throw std::runtime_error(std::string("dlopen: ") + dlerror());
        init = Get<decltype(init)>("f0r_init");
        deinit = Get<decltype(deinit)>("f0r_deinit");
        getPluginInfo = Get<decltype(getPluginInfo)>("f0r_get_plugin_info");
        getParamInfo = Get<decltype(getParamInfo)>("f0r_get_param_info");
        construct = Get<decltype(construct)>("f0r_construct");
        destruct = Get<decltype(destruct)>("f0r_destruct");
        setParamValue = Get<decltype(setParamValue)>("f0r_set_param_value");
        getParamValue = Get<decltype(getParamValue)>("f0r_get_param_value");
        update = Get<decltype(update)>("f0r_update");
        update2 = Get<decltype(update2)>("f0r_update2");
    }
    // The function pointers below point into the library and are dead after dlclose, which is why
    // copying is deleted: only one owner closes the handle.
    ~Frei0rPlugin() { dlclose(handle_); }
    Frei0rPlugin(const Frei0rPlugin&) = delete;
    Frei0rPlugin& operator=(const Frei0rPlugin&) = delete;

    // Each pointer takes its type from the frei0r.h declaration, so calls through it use the
    // header's signature.
    decltype(&f0r_init) init;
    decltype(&f0r_deinit) deinit;
    decltype(&f0r_get_plugin_info) getPluginInfo;
    decltype(&f0r_get_param_info) getParamInfo;
    decltype(&f0r_construct) construct;
    decltype(&f0r_destruct) destruct;
    decltype(&f0r_set_param_value) setParamValue;
    decltype(&f0r_get_param_value) getParamValue;
    decltype(&f0r_update) update;
    decltype(&f0r_update2) update2;

    // frei0r passes parameters by address, so the value travels as a pointer to this local double.
    void Set(f0r_instance_t instance, int index, double value) const { setParamValue(instance, &value, index); }
    double Get(f0r_instance_t instance, int index) const {
        // If the plug-in writes nothing, -12345 comes back, so an unwritten parameter shows up in
        // a test.
        double value = -12345;
        getParamValue(instance, &value, index);
        return value;
    }

private:
    // This overload is told apart from the public Get by its arguments, and F must always be named
    // explicitly.
    template <class F>
    F Get(const char* name) {
        void* symbol = dlsym(handle_, name);
        if (!symbol) throw std::runtime_error(std::string("missing ") + name);
        return reinterpret_cast<F>(symbol);
    }

    void* handle_;
};

}  // namespace qvtest
