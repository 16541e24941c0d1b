/*
 * Builds, at compile time, the one FilterTable the host reads through GetFilterTable. Its slider
 * and check-box columns are sliced out of qv::kParameters, and its callback slot points at
 * ProcessFrame. Because the table is constinit and its arrays are constexpr, all of it is in place
 * before any code runs, and the exported function only hands out its address.
 */
#include "plugin/filter_table.h"

#include <array>

#include "filter/parameters.h"
#include "plugin/process_frame.h"
#include "plugin/version.h"

namespace {

// Texts are NUL-terminated CP932 (Shift_JIS) bytes.
constexpr char kName[] = "qv\x8A\x44\x90\x46\x92\x8A\x8F\x6F";  // qv灰色抽出
constexpr char kInformation[] =
    "qv\x8A\x44\x90\x46\x92\x8A\x8F\x6F\x83\x74\x83\x42\x83\x8B\x83\x5E"  // qv灰色抽出フィルタ
    " version " QV_GRAY_VERSION_TEXT " by Quelmo";

// One column of the parameter table for the parameters [first, first + N).
template <int First, int N, class T>
constexpr std::array<T, N> Column(T qv::Parameter::*field) {
    std::array<T, N> column{};
    for (int i = 0; i < N; ++i) column[i] = qv::kParameters[First + i].*field;
    return column;
}

// Sliders are rows 0 to kSliderCount - 1 of kParameters, and check boxes start at row
// kFirstCheckParam. These arrays must stay static because the table keeps only pointers into them.
constexpr auto kSliderLabels = Column<0, qv::kSliderCount>(&qv::Parameter::label);
constexpr auto kSliderDefaults = Column<0, qv::kSliderCount>(&qv::Parameter::defaultValue);
constexpr auto kSliderMinimums = Column<0, qv::kSliderCount>(&qv::Parameter::minimum);
constexpr auto kSliderMaximums = Column<0, qv::kSliderCount>(&qv::Parameter::maximum);
constexpr auto kCheckLabels = Column<qv::kFirstCheckParam, qv::kCheckCount>(&qv::Parameter::label);
constexpr auto kCheckDefaults = Column<qv::kFirstCheckParam, qv::kCheckCount>(&qv::Parameter::defaultValue);

// Writable static storage, as hosts expect; the filter never writes to it.
constinit FilterTable filterTable = [] {
    // Value-initialised, so the reserved words and the sliderValues and checkValues pointers start
    // at zero; only the fields assigned below are set.
    FilterTable t{};
    t.flags = qv::kFilterFlags;
    t.name = kName;
    t.sliderCount = qv::kSliderCount;
    t.sliderLabels = kSliderLabels.data();
    t.sliderDefaults = kSliderDefaults.data();
    t.sliderMinimums = kSliderMinimums.data();
    t.sliderMaximums = kSliderMaximums.data();
    t.checkCount = qv::kCheckCount;
    t.checkLabels = kCheckLabels.data();
    t.checkDefaults = kCheckDefaults.data();
    t.processFrame = ProcessFrame;
    t.information = kInformation;
    return t;
}();

}  // namespace

// Returns the same static object on every call, and nothing here allocates or changes it.
extern "C" FilterTable* QV_CDECL GetFilterTable(void) { return &filterTable; }
