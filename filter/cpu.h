// The instruction sets the kernels may use: one probe for the whole tree.
//
// Every kernel, in filter/ and picture/, is chosen from CpuFlags(): the
// plain reference first, then each vector kernel whose flags are all present
// overriding it, best last. The environment variable QV_GRAY_CPU masks the
// flags for every operation alike (as FFmpeg's -cpuflags), for tests and
// measurements, in native and 64-bit Windows builds:
//   QV_GRAY_CPU=none            plain code everywhere
//   QV_GRAY_CPU=sse2,ssse3      only those (and only where the CPU has them)
//   QV_GRAY_CPU=-avx512         everything the CPU has but AVX-512
// The shipping 32-bit Windows library reads no environment.
#pragma once

#include <cstdint>

namespace qv {

enum CpuFlag : uint32_t {
    kCpuSse2 = 1u << 0,
    kCpuSsse3 = 1u << 1,
    kCpuSse41 = 1u << 2,
    kCpuAvx2 = 1u << 3,    // with the operating system saving the YMM registers
    kCpuFma = 1u << 4,
    kCpuAvx512 = 1u << 5,  // AVX-512 F and BW, with the ZMM registers saved
    kCpuNeon = 1u << 6,    // aarch64's Advanced SIMD (arm/cpu.cpp)
};

struct CpuFlagName {
    uint32_t flag;
    const char* name;
};
inline constexpr CpuFlagName kCpuFlagNames[] = {
    {kCpuSse2, "sse2"}, {kCpuSsse3, "ssse3"}, {kCpuSse41, "sse41"},
    {kCpuAvx2, "avx2"}, {kCpuFma, "fma"},     {kCpuAvx512, "avx512"}, {kCpuNeon, "neon"},
};

// What the CPU and the operating system run, asked of the CPU on every call
// (x86/cpu.cpp, arm/cpu.cpp; 0 where no probe is built).
uint32_t DetectedCpuFlags();

// detected masked by names, in QV_GRAY_CPU's syntax above: a list of names
// separated by ',' or '+'. Names keep only what they name; names with '-'
// drop what they name; "none" keeps nothing. Returns false, leaving masked as
// detected, when names holds an unknown flag; then unknown, when given,
// points at it within names and unknownLength is its length.
bool MaskCpuFlags(uint32_t detected, const char* names, uint32_t& masked, const char** unknown = nullptr,
                  int* unknownLength = nullptr);

// DetectedCpuFlags() masked by QV_GRAY_CPU, read once; safe on any thread.
// A QV_GRAY_CPU naming an unknown flag is refused: the flags are then empty
// (plain code everywhere) and CpuFlagsError() says why.
uint32_t CpuFlags();

// nullptr, or a sentence naming the unknown flag QV_GRAY_CPU held (a library
// cannot stop its host: tools print it and exit).
const char* CpuFlagsError();

}  // namespace qv
