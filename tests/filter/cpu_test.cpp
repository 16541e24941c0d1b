// The one mask over the CPU's instruction sets (QV_GRAY_CPU's syntax).
#include "filter/cpu.h"

#include <gtest/gtest.h>

namespace {

using namespace qv;

// Read across the cases: an empty list keeps every detected flag, "none" keeps none, a bare name
// keeps only that flag and only if the CPU has it, a leading minus drops one, and a later entry
// overrides an earlier one. Any unknown name, upper case included, makes the call return false and
// passes the detected flags through unchanged.
TEST(CpuFlags, MaskKeepsOnlyWhatItNamesAndDropsWhatItNegates) {
    const uint32_t all = kCpuSse2 | kCpuSsse3 | kCpuSse41 | kCpuAvx2 | kCpuFma | kCpuAvx512;
    const uint32_t sse = kCpuSse2 | kCpuSsse3 | kCpuSse41;
    struct Case {
        uint32_t detected;
        const char* names;
        bool known;
        uint32_t masked;
    };
    const Case cases[] = {
        {all, "", true, all},
        {all, "none", true, 0},
        {all, "sse2", true, kCpuSse2},
        {all, "sse2,ssse3+sse41", true, sse},
        {sse, "avx2,sse2", true, kCpuSse2},  // never adds what the CPU lacks
        {all, "-avx512", true, all & ~kCpuAvx512},
        {all, "-avx2,-fma,-avx512", true, sse},
        {all, "avx2,fma,-fma", true, kCpuAvx2},
        {all, "sse2,,", true, kCpuSse2},  // empty names are ignored
        {all, "avx3", false, all},        // an unknown name changes nothing
        {all, "sse2,-sse4", false, all},
        {all, "SSE2", false, all},
    };
    for (const Case& c : cases) {
        // Set to a value no case expects, so a call that leaves masked unwritten fails the second
        // check.
        uint32_t masked = 12345;
        EXPECT_EQ(MaskCpuFlags(c.detected, c.names, masked), c.known) << '"' << c.names << '"';
        EXPECT_EQ(masked, c.masked) << '"' << c.names << '"';
    }
}

TEST(CpuFlags, TheMaskedFlagsAreASubsetOfTheDetected) {
    // The flags in use may lack detected bits but never add one.
    EXPECT_EQ(CpuFlags() & ~DetectedCpuFlags(), 0u);
#if defined(__x86_64__) || defined(_M_X64)
    EXPECT_NE(DetectedCpuFlags() & kCpuSse2, 0u) << "every x86-64 CPU has SSE2";
#endif
}

}  // namespace
