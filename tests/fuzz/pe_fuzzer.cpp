// libFuzzer target: any bytes as a plug-in DLL file, through the PE reader and
// the emulated loader up to the point where code would run: headers, sections,
// exports, imports, relocations, the layout at another base, the binding of
// imports and the protections. Nothing is executed (the emulator library may
// abort on code it cannot translate; qv-gray contains that in a child process).
// A malformed file must end in a std::runtime_error, in time and memory that
// grow with the file, never in a crash.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "host/emulated_module.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        qvhost::PeImage pe = qvhost::ParsePeImage(std::vector<uint8_t>(data, data + size), "fuzz.dll");
        qvhost::ModuleOptions options;
        options.callEntryPoint = false;
        qvhost::EmulatedModule module(std::move(pe), options);
        module.ExportAddress("GetFilterTable");
    } catch (const std::runtime_error&) {
        // refused, as a malformed file should be
    }
    return 0;
}
