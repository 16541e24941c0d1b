// The stand-in host's view of a loaded plug-in.
//
// A host reads the plug-in's table once, keeps the slider and check values in
// arrays of its own, and for every frame passes a filter record (a copy of the
// table whose sliderValues and checkValues point at those arrays) and a
// FrameInfo to the callback. Plugin hides whether the plug-in runs natively or
// in an emulated CPU.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plugin/host_records.h"

namespace qvhost {

struct SliderInfo {
    std::string label;  // CP932 bytes, as in the table
    int32_t defaultValue;
    int32_t minimum;
    int32_t maximum;
};

struct CheckInfo {
    std::string label;  // CP932 bytes
    int32_t defaultValue;
};

// More sliders or check boxes than any table describes: a host refuses a
// table with more as malformed.
inline constexpr uint32_t kMaxControls = 64;

// The table as read through GetFilterTable. The host sizes everything by its
// counts, whatever the filter's own table (filter/parameters.h) says.
struct TableInfo {
    std::vector<uint64_t> words;  // the 35 words, each as wide as the plug-in's pointers
    std::string name;             // CP932 bytes
    std::string information;      // CP932 bytes
    std::vector<SliderInfo> sliders;
    std::vector<CheckInfo> checks;
};

// A frame in host memory: buffer holds bufferPixels pixels, and row r of the
// frame starts at buffer + r * pitch. Pixels outside the rows stay the host's.
struct FrameView {
    Pixel* buffer;
    size_t bufferPixels;
    int32_t width;
    int32_t height;
    int32_t pitch;
};

class Plugin {
public:
    virtual ~Plugin() = default;

    // Calls GetFilterTable and returns the table's address in the plug-in's memory.
    virtual uint64_t TableAddress() = 0;

    // The table as read at load time.
    virtual const TableInfo& Table() const = 0;

    // Calls the callback once with a filter record pointing at sliders and
    // checks, one value for each slider and each check box of Table().
    virtual int32_t CallFrameCallback(const int32_t* sliders, const int32_t* checks, const FrameView& frame) = 0;

    // A short description of how the plug-in runs, for messages.
    virtual std::string Kind() const = 0;

    // Host memory (page aligned, kept mapped by the caller until the next call
    // or the end) where frames passed to CallFrameCallback will lie; a plug-in that
    // runs in an emulated CPU maps it rather than copying frames in and out.
    virtual void UseFrameMemory(uint8_t* /*memory*/, size_t /*size*/) {}
};

// What a plug-in file is, judged by its first bytes.
enum class PluginFileKind { kWindowsDll, kElf };

// Throws std::runtime_error when the file cannot be read or is neither a PE file ("MZ")
// nor an ELF file, saying which bytes it starts with.
PluginFileKind JudgePluginFile(const std::string& path);

// Loads a plug-in by path in a separate process (isolated_plugin.h): an ELF
// shared library natively there, a Windows DLL in the emulated CPU. The one
// file trusted (the same file as trustedPath, by device and inode: the
// plug-in installed with the program) is loaded into this process instead.
// Throws std::runtime_error with a readable message on failure.
std::unique_ptr<Plugin> LoadPlugin(const std::string& path, const std::string& trustedPath = {});

// The table of the plug-in, read in a separate process that is stopped when it
// takes longer than timeoutMicroseconds; nothing when it cannot be read.
std::optional<TableInfo> ReadTableIsolated(const std::string& path, uint64_t timeoutMicroseconds);

// How a native plug-in's calls are watched.
struct NativeOptions {
    // Told the name of each call into the plug-in's code just before it starts.
    std::function<void(const std::string& call)> beforeCall;
    // Each call gets the processor time an emulated one gets (emulated_module.h)
    // and SIGPROF ends the process when it is spent: only for a process of its own.
    bool cpuBudgets = false;
};

// Loads a native shared library (dlopen), after CheckElfFile. A path without a
// slash names a file in the current folder, not one on the library path.
std::unique_ptr<Plugin> LoadNativePlugin(const std::string& path, NativeOptions options = {});

// Throws std::runtime_error unless the file is a 64-bit ELF file in this machine's byte order
// holding every byte its program headers say the loader maps.
void CheckElfFile(const std::string& path);

// CP932 (Shift_JIS) bytes to UTF-8.
std::string Cp932ToUtf8(const std::string& bytes);

}  // namespace qvhost
