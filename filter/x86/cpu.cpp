// The x86 CPU probe: CPUID and what the operating system saves (XCR0). No C
// runtime and no libgcc start-up code, so it works in the freestanding DLL.
#include "filter/cpu.h"

#if defined(_MSC_VER) && !defined(__clang__)
#include <immintrin.h>
#include <intrin.h>
#else
#include <cpuid.h>
#endif

namespace qv {
namespace {

struct CpuidResult {
    unsigned eax, ebx, ecx, edx;
};

CpuidResult Cpuid(unsigned leaf, unsigned subleaf) {
    CpuidResult r{};
#if defined(_MSC_VER) && !defined(__clang__)
    int regs[4];
    __cpuidex(regs, static_cast<int>(leaf), static_cast<int>(subleaf));
    r = {static_cast<unsigned>(regs[0]), static_cast<unsigned>(regs[1]), static_cast<unsigned>(regs[2]),
         static_cast<unsigned>(regs[3])};
#else
    __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
#endif
    return r;
}

unsigned long long SavedState() {
#if defined(_MSC_VER) && !defined(__clang__)
    return _xgetbv(0);
#else
    unsigned lo, hi;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (static_cast<unsigned long long>(hi) << 32) | lo;
#endif
}

bool Bit(unsigned word, int bit) { return (word >> bit & 1) != 0; }

}  // namespace

uint32_t DetectedCpuFlags() {
    const unsigned maxLeaf = Cpuid(0, 0).eax;
    if (maxLeaf < 1) return 0;
    const CpuidResult basic = Cpuid(1, 0);
    uint32_t flags = 0;
    if (Bit(basic.edx, 26)) flags |= kCpuSse2;
    if (Bit(basic.ecx, 9)) flags |= kCpuSsse3;
    if (Bit(basic.ecx, 19)) flags |= kCpuSse41;
    // AVX and later: only where the operating system saves the wider registers.
    if (!Bit(basic.ecx, 27) || !Bit(basic.ecx, 28) || maxLeaf < 7) return flags;  // OSXSAVE, AVX
    const unsigned long long saved = SavedState();
    if ((saved & 0x6) != 0x6) return flags;  // XMM and YMM state
    const CpuidResult extended = Cpuid(7, 0);
    if (Bit(extended.ebx, 5)) flags |= kCpuAvx2;
    if (Bit(basic.ecx, 12)) flags |= kCpuFma;
    // AVX-512 F and BW, with opmask and both halves of the ZMM state saved.
    if (Bit(extended.ebx, 16) && Bit(extended.ebx, 30) && (saved & 0xE6) == 0xE6) flags |= kCpuAvx512;
    return flags;
}

}  // namespace qv
