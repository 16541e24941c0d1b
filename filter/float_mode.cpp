#include "filter/float_mode.h"

#if (defined(__SSE__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 1)) && !defined(__wasm__)
#include <xmmintrin.h>
#define QV_HAVE_MXCSR 1
#endif

namespace qv {
namespace {

#if QV_HAVE_MXCSR
// Exceptions masked, round to nearest, no flush to zero, no denormals as zero.
constexpr uint32_t kDefaultMxcsr = 0x1F80;
#endif

#if defined(__aarch64__)
// FPCR: RMode (bits 23-22, 0 is to nearest), FZ (24), and where the CPU has
// them AH (1) and FIZ (0); trap enables and the rest are kept.
constexpr uint64_t kFpcrModeBits = uint64_t{3} << 22 | uint64_t{1} << 24 | 3;
uint64_t ReadFpcr() {
    uint64_t v;
    __asm__ volatile("mrs %0, fpcr" : "=r"(v) : : "memory");
    return v;
}
void WriteFpcr(uint64_t v) { __asm__ volatile("msr fpcr, %0" : : "r"(v) : "memory"); }
#endif

}  // namespace

NearestRounding::NearestRounding() {
#if QV_HAVE_MXCSR
    savedSse_ = _mm_getcsr();
    changed_ = savedSse_ != kDefaultMxcsr;
    if (changed_) _mm_setcsr(kDefaultMxcsr);
#elif defined(__aarch64__)
    savedFpcr_ = ReadFpcr();
    changed_ = (savedFpcr_ & kFpcrModeBits) != 0;
    if (changed_) WriteFpcr(savedFpcr_ & ~kFpcrModeBits);
#endif
}

NearestRounding::~NearestRounding() {
    if (!changed_) return;
#if QV_HAVE_MXCSR
    _mm_setcsr(savedSse_);
#elif defined(__aarch64__)
    WriteFpcr(savedFpcr_);
#endif
}

}  // namespace qv
