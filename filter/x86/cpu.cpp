#include "filter/x86/classify_x86.h"

#if defined(_MSC_VER) && !defined(__clang__)
#include <immintrin.h>
#include <intrin.h>
#else
#include <cpuid.h>
#endif

namespace qv::x86 {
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

// The register state the operating system saves on a context switch (XCR0).
unsigned long long SavedState() {
#if defined(_MSC_VER) && !defined(__clang__)
    return _xgetbv(0);
#else
    unsigned lo, hi;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (static_cast<unsigned long long>(hi) << 32) | lo;
#endif
}

}  // namespace

bool CpuHasAvx2() {
    if (Cpuid(0, 0).eax < 7) return false;
    const CpuidResult basic = Cpuid(1, 0);
    const bool osSavesYmm = (basic.ecx >> 27 & 1) != 0;  // OSXSAVE
    const bool avx = (basic.ecx >> 28 & 1) != 0;
    if (!osSavesYmm || !avx) return false;
    if ((SavedState() & 0x6) != 0x6) return false;  // XMM and YMM state
    return (Cpuid(7, 0).ebx >> 5 & 1) != 0;
}

}  // namespace qv::x86
