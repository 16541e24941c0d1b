#include "filter/threshold_table.h"

#include "filter/rounded_pow.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>

#include "filter/float_mode.h"
#include "filter/machine.h"

namespace qv {

namespace {

// Truncation toward zero, saturated to the int32 range.
int32_t TruncateSaturated(double v) {
    if (v >= 2147483648.0) return INT32_MAX;
    if (v <= -2147483649.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// Nearest float; values beyond the float range become infinity.
float RoundToFloat(double p) {
    if (p >= 0x1.ffffffp+127) return std::numeric_limits<float>::infinity();
    return static_cast<float>(p);
}

// Fills table[lo + 1 .. hi - 1], given table[lo] and table[hi], for an entry
// function that is monotone in i: wherever the two ends of a stretch agree,
// every entry between them has their value and needs no evaluation. Entries
// are monotone because every step is: i / 4095 and a correctly rounded pow
// with e >= 0 rise with i, 1 - f falls, each rounded product, quotient and sum
// keeps the order (its direction set by the sign of s), and truncation and
// saturation keep it too. A table with many distinct entries costs no more
// evaluations than the plain loop: each entry is evaluated at most once.
template <class Entry>
void FillMonotone(int32_t* table, int lo, int hi, const Entry& entry) {
    if (hi - lo < 2) return;
    if (table[lo] == table[hi]) {
        for (int i = lo + 1; i < hi; ++i) table[i] = table[lo];
        return;
    }
    if (hi - lo <= 8) {  // short stretches: splitting them costs more than it saves
        for (int i = lo + 1; i < hi; ++i) table[i] = entry(i);
        return;
    }
    const int mid = lo + (hi - lo) / 2;
    table[mid] = entry(mid);
    FillMonotone(table, lo, mid, entry);
    FillMonotone(table, mid, hi, entry);
}

// LogFast(i / 4095) for every luminance but 0, the same for every build and
// every state: kept after the first build, it halves the cost of every later
// one. The first build to claim the array fills it and publishes it; builds
// that find it claimed but not yet published compute their logarithms
// themselves, so no build waits and no thread reads it while it is written.
double lumaLogs[kThresholdEntries];
enum LogsState : int { kLogsEmpty, kLogsFilling, kLogsReady };
std::atomic<int> lumaLogsState{kLogsEmpty};

// The kept logarithms, or nullptr when they are not available yet.
const double* LumaLogs() {
    int state = lumaLogsState.load(std::memory_order_acquire);
    if (state == kLogsReady) return lumaLogs;
    if (state == kLogsEmpty && lumaLogsState.compare_exchange_strong(state, kLogsFilling, std::memory_order_acquire)) {
        for (int i = 1; i < kThresholdEntries; ++i) lumaLogs[i] = LogFast(static_cast<double>(i) / 4095);
        lumaLogsState.store(kLogsReady, std::memory_order_release);
        return lumaLogs;
    }
    return nullptr;
}

}  // namespace

void BuildThresholdTable(const int32_t* sliderValues, int32_t (&table)[kThresholdEntries]) {
    // The build relies on round-to-nearest without flush-to-zero, whatever
    // mode the host process left. (x87 is not used: the build forces SSE.)
    const NearestRounding nearest;
    const int32_t curve = sliderValues[kCurve], strength = sliderValues[kStrength],
                  tolerance = sliderValues[kTolerance];

    // Shape exponent e = 10^((curve - 50) / 25), rounded to single precision
    // after each of its steps. curve - 25 is formed in double: it cannot overflow there.
    const float d = static_cast<float>(static_cast<double>(curve) - 25);
    const float b = static_cast<float>(static_cast<double>(d) / 25 - 1);
    const float e = MapRoundedPow(10.0, b, RoundToFloat);
    const float s = static_cast<float>(static_cast<double>(strength) / 50);
    const float o = static_cast<float>(tolerance);

    if (s == 0) {
        const int32_t flat = TruncateSaturated(o);
        for (int32_t& entry : table) entry = flat;
        return;
    }
    const double sd = s;
    const double od = o;
    const double* logs = LumaLogs();
    const auto entry = [sd, od, e, logs](int i) {
        const double x = static_cast<double>(i) / 4095;
        const double f = logs ? PowFastFromLog(x, logs[i], e) : PowFast(x, e);
        return MapRoundedPowFrom(f, x, e,
                                 [sd, od](double f) { return TruncateSaturated((1 - f) * 4095 / 2 * sd + od); });
    };
    table[0] = entry(0);
    table[kMaxLuma] = entry(kMaxLuma);
    FillMonotone(table, 0, kMaxLuma, entry);
}

void MakeGrayLimits(const int32_t* table, int16_t* limits) {
    // Thresholds above 32768 exceed every magnitude and those below 1 none:
    // clamped to 0..32769 first, 1 - t cannot overflow.
    const auto limit = [](int32_t t) { return static_cast<int16_t>(1 - (t < 0 ? 0 : (t > 32769 ? 32769 : t))); };
    for (int i = 0; i < kThresholdEntries; ++i) limits[i] = limit(table[i]);
    std::fill(limits + kThresholdEntries, limits + 32768, limit(table[kMaxLuma]));  // 4096 .. 32767
    std::fill(limits + 32768, limits + kLumaCodes, limit(table[0]));                // -32768 .. -1
}

namespace {
uint32_t Stored(int32_t v) { return static_cast<uint32_t>(v) - static_cast<uint32_t>(kUnbuiltSlider); }
}  // namespace

bool BuiltFrom(const ThresholdState& state, const int32_t* sliderValues) {
    for (int k = 0; k < kSliderCount; ++k) {
        if (Stored(sliderValues[k]) != state.builtFrom[k]) return false;
    }
    return true;
}

bool RefreshThresholds(ThresholdState& state, const int32_t* sliderValues) {
    if (BuiltFrom(state, sliderValues)) return false;
    int32_t sliders[kSliderCount];  // read once: the caller's array may change meanwhile
    for (int k = 0; k < kSliderCount; ++k) {
        sliders[k] = sliderValues[k];
        state.builtFrom[k] = Stored(sliders[k]);
    }
    BuildThresholdTable(sliders, state.table);
    MakeGrayLimits(state.table, state.limits);
    ++state.builds;
    return true;
}

int32_t BuiltSlider(const ThresholdState& state, int k) {
    return static_cast<int32_t>(state.builtFrom[k] + static_cast<uint32_t>(kUnbuiltSlider));
}

}  // namespace qv
