#include "filter/threshold_table.h"

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "plugin/process_frame.h"

#if defined(__SSE__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

namespace {

using qv::kThresholdEntries;
using Triple = std::tuple<int32_t, int32_t, int32_t>;
using Table = std::vector<int32_t>;

Table Build(int32_t curve, int32_t strength, int32_t tolerance) {
    int32_t table[kThresholdEntries];
    qv::BuildThresholdTable(curve, strength, tolerance, table);
    return Table(table, table + kThresholdEntries);
}

// Full tables computed independently with mpmath (tests/reference/make_thresholds.py).
const std::map<Triple, Table>& ReferenceTables() {
    static const std::map<Triple, Table> tables = [] {
        std::map<Triple, Table> result;
        std::ifstream in(QV_REFERENCE_DIR "/thresholds.txt");
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#') continue;
            std::istringstream fields(line);
            int32_t curve, strength, tolerance;
            char colon;
            fields >> curve >> strength >> tolerance >> colon;
            Table table;
            int64_t value = 0, delta;
            while (fields >> delta) table.push_back(static_cast<int32_t>(value += delta));
            result[{curve, strength, tolerance}] = table;
        }
        return result;
    }();
    return tables;
}

// Index of the first differing entry, or -1.
int FirstDifference(const Table& a, const Table& b) {
    for (int i = 0; i < kThresholdEntries; ++i) {
        if (a.at(i) != b.at(i)) return i;
    }
    return -1;
}

struct WorkedRow {
    Triple sliders;
    int32_t at0, at100, at1024, at2048, at3072, at4000, at4095;
};

TEST(ThresholdTable, WorkedValues) {
    const WorkedRow rows[] = {
        {{50, 50, 10}, 2057, 2007, 1545, 1033, 521, 57, 10},
        {{0, 50, 10}, 2057, 84, 38, 24, 15, 10, 10},
        {{100, 50, 10}, 2057, 2057, 2057, 2057, 2057, 1861, 10},
        {{25, 33, -7}, 1344, 412, 167, 83, 31, -3, -7},
        {{50, 1, -500}, -459, -460, -469, -479, -489, -499, -500},
        {{50, 0, 10}, 10, 10, 10, 10, 10, 10, 10},
    };
    for (const WorkedRow& row : rows) {
        const auto [curve, strength, tolerance] = row.sliders;
        SCOPED_TRACE(testing::Message() << "sliders " << curve << ", " << strength << ", " << tolerance);
        const Table t = Build(curve, strength, tolerance);
        EXPECT_EQ(t[0], row.at0);
        EXPECT_EQ(t[100], row.at100);
        EXPECT_EQ(t[1024], row.at1024);
        EXPECT_EQ(t[2048], row.at2048);
        EXPECT_EQ(t[3072], row.at3072);
        EXPECT_EQ(t[4000], row.at4000);
        EXPECT_EQ(t[4095], row.at4095);
    }
}

// (1 - x) * 4095 / 2 lands exactly on integers here; another order of the
// double operations, or a fused multiply-add, moves an entry by one.
TEST(ThresholdTable, DefaultsKeepTheOrderOfOperations) {
    const Table t = Build(50, 50, 10);
    EXPECT_EQ(t[188], 1963);
    EXPECT_EQ(t[189], 1962);
    EXPECT_EQ(t[190], 1962);
    EXPECT_EQ(t[191], 1961);
    EXPECT_EQ(t[192], 1961);
    EXPECT_EQ(t[193], 1961);
}

TEST(ThresholdTable, MatchesIndependentReferenceTables) {
    ASSERT_GE(ReferenceTables().size(), 20u) << "reference file missing or unreadable";
    for (const auto& [sliders, expected] : ReferenceTables()) {
        const auto [curve, strength, tolerance] = sliders;
        ASSERT_EQ(expected.size(), static_cast<size_t>(kThresholdEntries));
        const Table actual = Build(curve, strength, tolerance);
        const int i = FirstDifference(actual, expected);
        EXPECT_EQ(i, -1) << "sliders " << curve << ", " << strength << ", " << tolerance << ": entry " << i
                         << " is " << actual[i < 0 ? 0 : i] << ", expected " << expected[i < 0 ? 0 : i];
    }
}

TEST(ThresholdTable, StrengthZeroIsFlatAtTheTolerance) {
    for (const Triple& sliders : {Triple{0, 0, 10}, Triple{100, 0, -500}, Triple{37, 0, 0}, Triple{50, 0, 500}}) {
        const auto [curve, strength, tolerance] = sliders;
        EXPECT_EQ(Build(curve, strength, tolerance), Table(kThresholdEntries, tolerance)) << "curve " << curve;
    }
}

TEST(ThresholdTable, NeverIncreasesWithLuminanceForPositiveStrength) {
    for (const Triple& sliders : {Triple{0, 1, -500}, Triple{13, 100, 500}, Triple{87, 64, -3}}) {
        const auto [curve, strength, tolerance] = sliders;
        const Table t = Build(curve, strength, tolerance);
        for (int i = 1; i < kThresholdEntries; ++i) ASSERT_LE(t[i], t[i - 1]) << "entry " << i;
        EXPECT_EQ(t[4095], tolerance);
    }
}

// Out-of-range sliders: no undefined behaviour, and entries that do not fit
// an int32 saturate. Expected values follow from the definition: a huge curve
// makes the exponent infinite (x^e = 0 below white), a very negative one makes
// it 0 (x^e = 1 everywhere, even at black).
TEST(ThresholdTable, SlidersOutsideTheirRanges) {
    struct Case {
        Triple sliders;
        int32_t at0, at2048, at4095;
    };
    const Case cases[] = {
        {{INT32_MAX, 50, 10}, 2057, 2057, 10},
        {{INT32_MIN, 50, 10}, 10, 10, 10},
        {{50, INT32_MAX, 0}, INT32_MAX, INT32_MAX, 0},
        {{50, INT32_MIN, 0}, INT32_MIN, INT32_MIN, 0},
        {{50, 50, INT32_MAX}, INT32_MAX, INT32_MAX, INT32_MAX},  // 2^31 as a float
        {{50, 50, INT32_MIN}, INT32_MIN + 2048, INT32_MIN + 1024, INT32_MIN},
        {{50, 0, INT32_MAX}, INT32_MAX, INT32_MAX, INT32_MAX},
        {{50, -50, 10}, -2037, -1013, 10},
        {{INT32_MIN, INT32_MIN, INT32_MIN}, INT32_MIN, INT32_MIN, INT32_MIN},
        {{INT32_MAX, INT32_MAX, INT32_MAX}, INT32_MAX, INT32_MAX, INT32_MAX},
    };
    for (const Case& c : cases) {
        const auto [curve, strength, tolerance] = c.sliders;
        SCOPED_TRACE(testing::Message() << "sliders " << curve << ", " << strength << ", " << tolerance);
        const Table t = Build(curve, strength, tolerance);
        EXPECT_EQ(t[0], c.at0);
        EXPECT_EQ(t[2048], c.at2048);
        EXPECT_EQ(t[4095], c.at4095);
    }
}

#if defined(__SSE__) || defined(_M_X64)
// A host may leave the SSE unit rounding toward zero or flushing denormals;
// the table must not change. In (50, 100, 500) and (100, 100, -500) many
// entries are computed as exact integers before truncation, so any step
// rounded down or up instead of to nearest moves them by one.
TEST(ThresholdTable, IndependentOfTheCallersRoundingMode) {
    const unsigned saved = _mm_getcsr();
    const unsigned modes[] = {0x1F80 | 0x6000 /* toward zero */, 0x1F80 | 0x2000 /* down */,
                              0x1F80 | 0x4000 /* up */, 0x1F80 | 0x8040 /* FTZ and DAZ */};
    for (unsigned mode : modes) {
        for (const Triple& sliders : {Triple{25, 33, -7}, Triple{0, 100, 500}, Triple{100, 1, 500},
                                      Triple{50, 100, 500}, Triple{100, 100, -500}}) {
            const auto [curve, strength, tolerance] = sliders;
            _mm_setcsr(mode);
            const Table t = Build(curve, strength, tolerance);
            const unsigned after = _mm_getcsr();
            _mm_setcsr(saved);
            EXPECT_EQ(after, mode) << "the caller's mode must be restored";
            EXPECT_EQ(FirstDifference(t, ReferenceTables().at(sliders)), -1)
                << "MXCSR 0x" << std::hex << mode << std::dec << ", sliders " << curve << ", " << strength << ", "
                << tolerance;
        }
    }
}
#endif

class StaticRefresh : public testing::Test {
protected:
    Table Current() const {
        const int32_t* table = qv::plugin::staticFilter.thresholds().table;
        return Table(table, table + kThresholdEntries);
    }
};

TEST_F(StaticRefresh, RebuildsOnlyWhenASliderChanges) {
    const int32_t defaults[3] = {50, 50, 10};
    const uint64_t before = qv::plugin::staticFilter.thresholds().builds;
    qv::plugin::staticFilter.Refresh(defaults);
    qv::plugin::staticFilter.Refresh(defaults);  // same values: first build (or a previous test's) stands
    const uint64_t afterDefaults = qv::plugin::staticFilter.thresholds().builds;
    EXPECT_LE(afterDefaults - before, 1u);
    EXPECT_EQ(Current()[0], 2057);
    EXPECT_EQ(Current()[2048], 1033);
    EXPECT_EQ(Current()[4095], 10);

    struct Step {
        int32_t sliders[3];
        bool rebuilds;
    };
    const Step steps[] = {
        {{50, 50, 10}, false}, {{25, 33, -7}, true}, {{25, 33, -7}, false}, {{25, 33, 10}, true},
        {{25, 50, 10}, true},  {{50, 50, 10}, true}, {{50, 50, 10}, false},
    };
    for (const Step& step : steps) {
        const uint64_t count = qv::plugin::staticFilter.thresholds().builds;
        qv::plugin::staticFilter.Refresh(step.sliders);
        EXPECT_EQ(qv::plugin::staticFilter.thresholds().builds - count, step.rebuilds ? 1u : 0u)
            << "sliders " << step.sliders[0] << ", " << step.sliders[1] << ", " << step.sliders[2];
        EXPECT_EQ(Current(), Build(step.sliders[0], step.sliders[1], step.sliders[2]));
    }
}

TEST_F(StaticRefresh, ChangingOneSliderRebuildsEveryEntry) {
    const int32_t first[3] = {50, 1, -500};
    const int32_t second[3] = {0, 1, -500};  // only the curve moves
    qv::plugin::staticFilter.Refresh(first);
    const Table before = Current();
    EXPECT_EQ(FirstDifference(before, ReferenceTables().at({50, 1, -500})), -1);
    qv::plugin::staticFilter.Refresh(second);
    EXPECT_EQ(FirstDifference(Current(), ReferenceTables().at({0, 1, -500})), -1);
    int changed = 0;
    for (int i = 0; i < kThresholdEntries; ++i) changed += Current()[i] != before[i];
    EXPECT_GT(changed, 3000);
}

}  // namespace
