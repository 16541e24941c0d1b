// The stand-in host with plug-ins whose tables have other counts than the
// filter's (tests/host/counted_native_plugin.cpp): the host sizes the values it
// passes from the table it reads, and qv-gray's options, made from its own
// table, are refused where the plug-in's table disagrees with them.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tools/commands.h"

namespace qvtool {
namespace {

// Builds the plug-in's path from the QV_COUNTED_PLUGINS directory, e.g. "swapped" gives
// QV_COUNTED_PLUGINS "/swapped.so"; the chart test needs this same path to match the plug-in name
// in its message.
std::string Fixture(const std::string& name) { return std::string(QV_COUNTED_PLUGINS) + "/" + name + ".so"; }

// The values the plug-in received: its callback writes them into the row's
// first pixels (sliders, then boxes); the rest of the row keeps -1.
std::vector<int32_t> Received(Session& session) {
    // The session's values in the order they are passed: sliders, then boxes, e.g. 5 + 6 = 11 for
    // the five-sliders-six-boxes fixture.
    const size_t n = session.sliders.size() + session.checks.size();
    // Two spare pixels past the n values keep y at -1, so a plug-in that wrote more values than
    // the session passed fails the checks after the loop.
    std::vector<Pixel> row(n + 2, Pixel{-1, 0, 0});
    // The whole buffer goes to the plug-in as a single frame, and Process must report 1.
    EXPECT_EQ(session.Process({row.data(), row.size(), static_cast<int32_t>(row.size()), 1,
                               static_cast<int32_t>(row.size())}),
              1);
    std::vector<int32_t> values;
    for (size_t i = 0; i < n; ++i) values.push_back(row[i].y);
    EXPECT_EQ(row[n].y, -1);
    EXPECT_EQ(row[n + 1].y, -1);
    return values;
}

// One fixture and the options set on it; when error is set, OpenSession must throw, so sliders and
// checks stay empty.
struct Case {
    const char* name;
    const char* fixture;
    // Edits default FilterOptions before the session opens; nullptr keeps every default.
    void (*set)(FilterOptions&);
    std::vector<int32_t> sliders, checks;  // as passed; empty with error
    const char* error;                     // part of the message, or nullptr
};

// Lets gtest show a failing parameter by its name instead of dumping the struct's bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Values sit at each option's index (curve, strength, tolerance), while messages count slider and
// box rows from 1. Defaults come from each plug-in's own table, e.g. 10, 3, 9 on five-six. An
// option that disagrees with the table is refused only when it is set, e.g. two-two passes with
// defaults but fails with tolerance 5.
const Case kCases[] = {
    {"five_six_defaults", "five-sliders-six-boxes", nullptr, {50, 50, 10, 3, 9}, {0, 0, 0, 0, 1, 0}, nullptr},
    {"five_six_options", "five-sliders-six-boxes",
     [](FilterOptions& o) {
         // Curve lands at slider 0 and tolerance at slider 2; mask turns on boxes 0 and 2, and box
         // 4 keeps its table default of 1.
         o.sliders[qv::kCurve] = 70;
         o.sliders[qv::kTolerance] = -500;
         o.mask = true;
     },
     {70, 50, -500, 3, 9}, {1, 0, 1, 0, 1, 0}, nullptr},
    {"two_two_defaults", "two-sliders-two-boxes", nullptr, {50, 50}, {0, 0}, nullptr},
    {"two_two_first_options", "two-sliders-two-boxes",
     [](FilterOptions& o) {
         o.sliders[qv::kStrength] = 0;
         o.checks[qv::kMakeGray] = true;
     },
     {50, 0}, {0, 1}, nullptr},
    {"two_two_tolerance", "two-sliders-two-boxes", [](FilterOptions& o) { o.sliders[qv::kTolerance] = 5; }, {}, {},
     "--tolerance: the plug-in "},
    {"two_two_mask", "two-sliders-two-boxes", [](FilterOptions& o) { o.mask = true; }, {}, {},
     "has no check box 3 (its table has 2)"},
    {"two_two_check_mode", "two-sliders-two-boxes", [](FilterOptions& o) { o.checks[qv::kCheckMode] = true; }, {}, {},
     "--check-mode: the plug-in "},
    {"swapped_defaults", "swapped", nullptr, {50, 50, 10}, {0, 0, 0, 0}, nullptr},
    {"swapped_curve", "swapped", [](FilterOptions& o) { o.sliders[qv::kCurve] = 10; }, {}, {},
     "slider 1 is 強さ, not カーブ"},
    {"swapped_tolerance", "swapped", [](FilterOptions& o) { o.sliders[qv::kTolerance] = 400; }, {50, 50, 400},
     {0, 0, 0, 0}, nullptr},
    {"none", "none", nullptr, {}, {}, nullptr},
    {"none_curve", "none", [](FilterOptions& o) { o.sliders[qv::kCurve] = 1; }, {}, {},
     "has no slider 1 (its table has 0)"},
    {"too_many", "too-many", nullptr, {}, {}, "too-many.so: implausible slider or check box count"},
};

class OtherTables : public testing::TestWithParam<Case> {};

// On an expected error, only a runtime_error containing the fragment passes; on success, the
// plug-in must receive exactly the session's sliders followed by its checks.
TEST_P(OtherTables, ValuesSizedFromTheTableOptionsCheckedAgainstIt) {
    const Case& c = GetParam();
    FilterOptions options;
    if (c.set) c.set(options);
    if (c.error) {
        try {
            OpenSession(Fixture(c.fixture), options);
            FAIL() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
        return;
    }
    Session session = OpenSession(Fixture(c.fixture), options);
    EXPECT_EQ(session.sliders, c.sliders);
    EXPECT_EQ(session.checks, c.checks);
    std::vector<int32_t> expected = c.sliders;
    expected.insert(expected.end(), c.checks.begin(), c.checks.end());
    EXPECT_EQ(Received(session), expected);
}

// Names each instance after its case, so a failure reads as OtherTables.swapped_curve and not an
// index.
INSTANTIATE_TEST_SUITE_P(Fixtures, OtherTables, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// TurnOn asks for check mode, which is box 4, and the two-box table lacks it; the message starts
// with the caller's label and names the plug-in path.
TEST(OtherTables, ChartNeedsCheckMode) {
    Session session = OpenSession(Fixture("two-sliders-two-boxes"), {});
    try {
        TurnOn(session, qv::kCheckMode, "the chart");
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("the chart: the plug-in " + Fixture("two-sliders-two-boxes") +
                                             " has no check box 4 (its table has 2)"),
                  std::string::npos)
            << e.what();
    }
}

}  // namespace
}  // namespace qvtool
