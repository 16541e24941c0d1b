#include "plugin/filter_table.h"

#include "filter/frame_processing.h"
#include "plugin/version.h"

namespace {

// Texts are NUL-terminated CP932 (Shift_JIS) bytes.
constexpr char kName[] = "qv\x8A\x44\x90\x46\x92\x8A\x8F\x6F";  // qv灰色抽出
constexpr char kInformation[] =
    "qv\x8A\x44\x90\x46\x92\x8A\x8F\x6F\x83\x74\x83\x42\x83\x8B\x83\x5E"  // qv灰色抽出フィルタ
    " version " QV_GRAY_VERSION_TEXT " by Quelmo";

constexpr char kCurveLabel[] = "\x83\x4A\x81\x5B\x83\x75";      // カーブ
constexpr char kStrengthLabel[] = "\x8B\xAD\x82\xB3";          // 強さ
constexpr char kToleranceLabel[] = "\x8B\x96\x97\x65";         // 許容
constexpr const char* kSliderLabels[qv::kSliderCount] = {kCurveLabel, kStrengthLabel, kToleranceLabel};
constexpr int32_t kSliderDefaults[qv::kSliderCount] = {50, 50, 10};
constexpr int32_t kSliderMinimums[qv::kSliderCount] = {0, 0, -500};
constexpr int32_t kSliderMaximums[qv::kSliderCount] = {100, 100, 500};

constexpr char kNonGrayWhiteLabel[] = "\x8A\x44\x90\x46\x88\xC8\x8A\x4F\x94\x92";  // 灰色以外白
constexpr char kMakeGrayLabel[] = "\x8A\x44\x90\x46\x89\xBB";                      // 灰色化
constexpr char kGrayBlackLabel[] = "\x8A\x44\x90\x46\x95\x94\x95\xAA\x8D\x95";     // 灰色部分黒
constexpr char kCheckModeLabel[] = "\x8A\x6D\x94\x46\x83\x82\x81\x5B\x83\x68";     // 確認モード
constexpr const char* kCheckLabels[qv::kCheckCount] = {kNonGrayWhiteLabel, kMakeGrayLabel,
                                                       kGrayBlackLabel, kCheckModeLabel};
constexpr int32_t kCheckDefaults[qv::kCheckCount] = {};

// Writable static storage, as hosts expect; the filter never writes to it.
constinit FilterTable filterTable = [] {
    FilterTable t{};
    t.flags = qv::kFilterFlags;
    t.name = kName;
    t.sliderCount = qv::kSliderCount;
    t.sliderLabels = kSliderLabels;
    t.sliderDefaults = kSliderDefaults;
    t.sliderMinimums = kSliderMinimums;
    t.sliderMaximums = kSliderMaximums;
    t.checkCount = qv::kCheckCount;
    t.checkLabels = kCheckLabels;
    t.checkDefaults = kCheckDefaults;
    t.processFrame = ProcessFrame;
    t.information = kInformation;
    return t;
}();

}  // namespace

extern "C" FilterTable* QV_CDECL GetFilterTable(void) { return &filterTable; }
