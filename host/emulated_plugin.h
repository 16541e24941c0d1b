// A plug-in DLL run in the emulated CPU, behind the same Plugin interface as a
// native library. The host's records (filter record, value arrays, FrameInfo)
// and the frame's pixels are copied into emulated memory for each call and the
// pixels copied back afterwards.
#pragma once

#include <memory>
#include <string>

#include "host/emulated_module.h"
#include "host/plugin.h"

namespace qvhost {

class EmulatedPlugin final : public Plugin {
public:
    // Loads the DLL, calls GetFilterTable and reads the table. Throws std::runtime_error.
    explicit EmulatedPlugin(const std::string& path, FloatingPointState fp = {});
    EmulatedPlugin(const std::string& path, ModuleOptions options);

    uint64_t TableAddress() override;
    const TableInfo& Table() const override { return info_; }
    // Throws std::runtime_error when the callback faults or breaks the
    // caller-cleans-up convention (pops its arguments, clobbers a callee-saved
    // register, or leaves the floating-point control state changed).
    int32_t CallFrameCallback(const int32_t* sliders, const int32_t* checks, const FrameView& frame) override;
    std::string Kind() const override { return "emulated 32-bit x86"; }
    void UseFrameMemory(uint8_t* memory, size_t size) override { module_.ShareFrameArea(memory, size); }

    EmulatedModule& Module() { return module_; }
    // The most recent call into the plug-in.
    const EmulatedCall& LastCall() const { return last_; }

private:
    EmulatedCall CallChecked(uint32_t address, const std::vector<uint32_t>& args, const char* what,
                             uint64_t budgetMicroseconds = kCallBudgetMicroseconds);

    EmulatedModule module_;
    uint32_t getFilterTable_ = 0;
    uint32_t table_ = 0;
    std::vector<uint32_t> words_;
    TableInfo info_;
    EmulatedCall last_;
};

// Loads a 32-bit x86 Windows DLL into the emulated CPU.
std::unique_ptr<Plugin> LoadEmulatedPlugin(const std::string& path, FloatingPointState fp = {});

}  // namespace qvhost
