#include <dlfcn.h>

#include <stdexcept>

#include "host/plugin.h"

namespace qvhost {
namespace {

using GetFilterTableFn = FilterTable* (*)();

std::vector<uint64_t> Words(const FilterTable* table) {
    const auto* words = reinterpret_cast<const uintptr_t*>(table);
    return std::vector<uint64_t>(words, words + qv::kFilterTableWords);
}

TableInfo ReadTable(const FilterTable* t) {
    TableInfo info;
    info.words = Words(t);
    info.name = t->name ? t->name : "";
    info.information = t->information ? t->information : "";
    for (intptr_t i = 0; i < t->sliderCount; ++i) {
        info.sliders.push_back({t->sliderLabels[i], t->sliderDefaults[i], t->sliderMinimums[i], t->sliderMaximums[i]});
    }
    for (intptr_t i = 0; i < t->checkCount; ++i) {
        info.checks.push_back({t->checkLabels[i], t->checkDefaults[i]});
    }
    return info;
}

class NativePlugin final : public Plugin {
public:
    explicit NativePlugin(const std::string& path) {
        handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle_) throw std::runtime_error("cannot load plug-in " + path + ": " + dlerror());
        getFilterTable_ = reinterpret_cast<GetFilterTableFn>(dlsym(handle_, "GetFilterTable"));
        if (!getFilterTable_) {
            dlclose(handle_);
            throw std::runtime_error("plug-in " + path + " does not export GetFilterTable");
        }
        table_ = getFilterTable_();
        if (!table_ || !table_->processFrame) {
            dlclose(handle_);
            throw std::runtime_error("plug-in " + path + " has no callback in its table");
        }
        info_ = ReadTable(table_);
    }
    ~NativePlugin() override { dlclose(handle_); }

    uint64_t TableAddress() override { return reinterpret_cast<uintptr_t>(getFilterTable_()); }
    const TableInfo& Table() const override { return info_; }
    std::string Kind() const override { return "native"; }

    int32_t ProcessFrame(const int32_t* sliders, const int32_t* checks, const FrameView& frame) override {
        FilterTable record = *table_;
        record.sliderValues = sliders;
        record.checkValues = checks;
        FrameInfo info{};
        info.pixels = frame.buffer;
        info.width = frame.width;
        info.height = frame.height;
        info.pitch = frame.pitch;
        return table_->processFrame(&record, &info);
    }

private:
    void* handle_ = nullptr;
    GetFilterTableFn getFilterTable_ = nullptr;
    const FilterTable* table_ = nullptr;
    TableInfo info_;
};

}  // namespace

std::unique_ptr<Plugin> LoadNativePlugin(const std::string& path) { return std::make_unique<NativePlugin>(path); }

}  // namespace qvhost
