#include "filter/cpu.h"

#include <atomic>

// Every build but the shipping 32-bit Windows library, which reads no
// environment, lets QV_GRAY_CPU mask the flags (the 64-bit Windows plug-ins
// through their C runtime's getenv).
#if !defined(_WIN32) || defined(_WIN64)
#define QV_CPU_FROM_ENVIRONMENT 1
#include <cstdlib>
#else
#define QV_CPU_FROM_ENVIRONMENT 0
#endif

namespace qv {
namespace {

// The DLL links no C runtime beyond what the compiler itself emits: no strcmp.
bool SameName(const char* name, const char* end, const char* expected) {
    while (name != end && *expected != '\0' && *name == *expected) ++name, ++expected;
    return name == end && *expected == '\0';
}

// Flags not read yet; every read gives the same value, so a race between two
// first reads stores it twice.
constexpr uint32_t kUnread = 0x80000000u;
std::atomic<uint32_t> cpuFlags{kUnread};

// Written once by the first read that claims it, read once published.
char flagsError[160];
enum ErrorState : int { kNoError, kWritingError, kErrorReady };
std::atomic<int> flagsErrorState{kNoError};

// "QV_GRAY_CPU: unknown flag 'name' (known: none sse2 ...)", cut to fit.
#if QV_CPU_FROM_ENVIRONMENT
void SetFlagsError(const char* name, int length) {
    char* at = flagsError;
    char* const end = flagsError + sizeof flagsError - 1;
    const auto put = [&](const char* text, int n) {
        for (int i = 0; (n < 0 ? text[i] != '\0' : i < n) && at < end; ++i) *at++ = text[i];
    };
    put("QV_GRAY_CPU: unknown flag '", -1);
    put(name, length < 40 ? length : 40);
    put("' (known: none", -1);
    for (const CpuFlagName& f : kCpuFlagNames) {
        put(" ", -1);
        put(f.name, -1);
    }
    put(")", -1);
    *at = '\0';
}
#endif

}  // namespace

bool MaskCpuFlags(uint32_t detected, const char* names, uint32_t& masked, const char** unknown, int* unknownLength) {
    masked = detected;
    uint32_t keep = 0, drop = 0;
    bool keeping = false;
    for (const char* at = names; *at != '\0';) {
        const char* end = at;
        while (*end != '\0' && *end != ',' && *end != '+') ++end;
        const bool minus = *at == '-';
        const char* name = minus ? at + 1 : at;
        uint32_t flag = 0;
        bool known = SameName(name, end, "none");
        for (const CpuFlagName& f : kCpuFlagNames) {
            if (SameName(name, end, f.name)) flag = f.flag, known = true;
        }
        if (!known && name != end) {
            if (unknown) *unknown = name;
            if (unknownLength) *unknownLength = static_cast<int>(end - name);
            return false;
        }
        if (minus) {
            drop |= flag;
        } else if (name != end) {
            keep |= flag;
            keeping = true;
        }
        at = *end == '\0' ? end : end + 1;
    }
    masked = (keeping ? detected & keep : detected) & ~drop;
    return true;
}

uint32_t CpuFlags() {
    uint32_t flags = cpuFlags.load(std::memory_order_acquire);
    if (flags == kUnread) {
        flags = DetectedCpuFlags();
#if QV_CPU_FROM_ENVIRONMENT
        const char* unknown = nullptr;
        int length = 0;
        if (const char* names = std::getenv("QV_GRAY_CPU"); names && !MaskCpuFlags(flags, names, flags, &unknown, &length)) {
            int state = kNoError;
            if (flagsErrorState.compare_exchange_strong(state, kWritingError, std::memory_order_acquire)) {
                SetFlagsError(unknown, length);
                flagsErrorState.store(kErrorReady, std::memory_order_release);
            }
            flags = 0;
        }
#endif
        cpuFlags.store(flags, std::memory_order_release);
    }
    return flags;
}

const char* CpuFlagsError() {
    CpuFlags();
    return flagsErrorState.load(std::memory_order_acquire) == kErrorReady ? flagsError : nullptr;
}

#if !QV_HAVE_CPU_PROBE
#if defined(__EMSCRIPTEN__)
// WebAssembly's 128-bit SIMD runs the SSE2 kernels through emscripten's
// translation, on every engine the page supports.
uint32_t DetectedCpuFlags() { return kCpuSse2; }
#else
uint32_t DetectedCpuFlags() { return 0; }
#endif
#endif

}  // namespace qv
