// A 32-bit x86 Windows DLL loaded into an emulated CPU (unicorn engine).
//
// The loader does what the Windows loader does for a plug-in: maps the image
// at a load address of its own choosing (not the preferred one, when the image
// can be relocated, so that the base relocations are always exercised),
// applies the relocations, gives each section the protection its flags ask
// for, binds every import to a trap into host code, and calls the entry point
// with DLL_PROCESS_ATTACH; the destructor calls it with DLL_PROCESS_DETACH.
// An import the host does not provide is an error naming it.
//
// Address space of the emulated process:
//   0x00010000  traps: the return sentinel and one stub per bound import
//   0x00100000  stack, 1 MiB
//   0x00300000  record area, 4 KiB, for records the host passes by address
//   image       0x10000000 (or 0x20000000 when that is the preferred base)
//   0x40000000  frame area, grown on demand, up to 2 GiB
//
// Every call starts from a fresh stack and a defined register state: the
// callee-saved registers hold marker values, the direction flag is clear, the
// x87 stack is empty, and the x87 control word and MXCSR are those of
// FloatingPointState. After the call the loader reports how far the callee
// moved the stack and whether it kept what it must keep.
//
// Every call runs within a time budget; one that has not returned by then is
// stopped and reported as an error naming the call. The imported C runtime
// functions check the whole guest range, with the access the guest would need,
// before they touch it, and move it in pieces of bounded size.
//
// The emulator library itself may abort the process on input it cannot
// translate: code from an untrusted file runs here only in a process that can
// afford to die (see isolated_plugin.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/pe_image.h"

namespace qvhost {

// The floating-point control state a Windows host process may be in when it calls the plug-in.
struct FloatingPointState {
    uint16_t x87Control = 0x027F;  // the Windows default: 53-bit precision, round to nearest
    uint32_t mxcsr = 0x1F80;       // round to nearest, exceptions masked
};

// What one emulated call did.
struct EmulatedCall {
    uint32_t returned = 0;     // EAX
    uint32_t stackPopped = 0;  // bytes the callee removed, return address included
    bool calleeSavedKept = false;   // EBX, ESI, EDI, EBP unchanged, direction flag clear
    bool controlStateKept = false;  // x87 control word and MXCSR control bits unchanged, x87 stack empty

    // Bytes a callee must pop: the return address, plus the arguments under stdcall.
    static uint32_t CdeclPop() { return 4; }
    static uint32_t StdcallPop(uint32_t argumentCount) { return 4 + 4 * argumentCount; }
};

// Processor time an emulated call may use: every call gets
// kCallBudgetMicroseconds (the filter's first frame, which builds its table,
// needs about 0.1 s, and ten times that under AddressSanitizer), and a frame
// callback that much more per pixel of its buffer (the filter needs about
// 0.07 us per pixel).
inline constexpr uint64_t kCallBudgetMicroseconds = 10'000'000;
inline constexpr uint64_t kFrameBudgetMicrosecondsPerPixel = 2;
inline uint64_t FrameCallBudget(uint64_t bufferPixels) {
    return kCallBudgetMicroseconds + kFrameBudgetMicrosecondsPerPixel * bufferPixels;
}

struct ModuleOptions {
    FloatingPointState fp;
    bool callEntryPoint = true;  // false: lay out, relocate and bind only, run nothing
    uint64_t entryPointBudgetMicroseconds = kCallBudgetMicroseconds;
    // Told the name of every call just before it starts (the entry point, or
    // what the caller of Call named it).
    std::function<void(const std::string& call)> beforeCall;

    static ModuleOptions With(FloatingPointState fp) {
        ModuleOptions options;
        options.fp = fp;
        return options;
    }
};

inline constexpr uint32_t kDllProcessDetach = 0;
inline constexpr uint32_t kDllProcessAttach = 1;
inline constexpr uint32_t kDllThreadAttach = 2;
inline constexpr uint32_t kDllThreadDetach = 3;

class EmulatedModule {
public:
    // Loads the DLL and calls its entry point. Throws std::runtime_error on a
    // malformed file, an import the host does not provide, a fault in the entry
    // point, or an entry point that reports failure or breaks its convention.
    explicit EmulatedModule(const std::string& path, FloatingPointState fp = {});
    EmulatedModule(const std::string& path, ModuleOptions options);
    EmulatedModule(PeImage image, ModuleOptions options);
    ~EmulatedModule();
    EmulatedModule(const EmulatedModule&) = delete;
    EmulatedModule& operator=(const EmulatedModule&) = delete;

    const PeImage& Image() const;
    uint32_t Base() const;

    // Address of a named export; throws when the DLL does not export it.
    uint32_t ExportAddress(const std::string& name) const;

    // The imports as bound: "DLL!name" for each.
    std::vector<std::string> BoundImports() const;

    // The DLL_PROCESS_ATTACH call made while loading.
    const EmulatedCall& AttachCall() const;

    // Calls the entry point as the Windows loader does (stdcall: module, reason, 0).
    EmulatedCall CallEntryPoint(uint32_t reason);

    // Calls code at address with 32-bit stack arguments. A fault, or a call
    // that does not come back within its budget, throws std::runtime_error
    // with the address and the name (when given).
    EmulatedCall Call(uint32_t address, const std::vector<uint32_t>& args);
    EmulatedCall Call(uint32_t address, const std::vector<uint32_t>& args, const std::string& name,
                      uint64_t budgetMicroseconds);

    void SetFloatingPointState(FloatingPointState fp);

    std::vector<uint8_t> Read(uint32_t address, size_t size) const;
    uint32_t ReadWord(uint32_t address) const;
    std::string ReadString(uint32_t address) const;  // NUL-terminated, at most 4096 bytes
    void Write(uint32_t address, const void* data, size_t size);

    // 4 KiB of host memory for records.
    uint32_t RecordArea() const;

    // Room for size bytes in the frame area, 16-byte aligned and placed at
    // the end of the mapped area so that running past it faults.
    uint32_t FrameArea(size_t size);

    // Maps capacity bytes of host memory (a multiple of 64 KiB, page aligned,
    // kept alive by the caller) as the frame area, in place of its own.
    void ShareFrameArea(uint8_t* host, size_t capacity);
    // The guest address of host memory in the shared frame area; 0 when
    // [host, host + size) does not lie in it.
    uint32_t SharedFrameAddress(const void* host, size_t size) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace qvhost
