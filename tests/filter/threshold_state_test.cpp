// Threshold states owned by their callers: independent of each other and of
// the library's static one, built on any thread.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "filter/threshold_table.h"
#include "plugin/process_frame.h"

namespace {

using qv::kThresholdEntries;
using qv::ThresholdState;

struct Sliders {
    int32_t values[3];
};

// Worked entries [0], [1024], [4095] of the threshold table for three triples.
struct Worked {
    Sliders sliders;
    int32_t at0, at1024, at4095;
};
constexpr Worked kWorked[] = {
    {{{50, 50, 10}}, 2057, 1545, 10},
    {{{25, 33, -7}}, 1344, 167, -7},
    {{{50, 1, -500}}, -459, -469, -500},
};

std::unique_ptr<ThresholdState> NewState() { return std::make_unique<ThresholdState>(); }  // zeroed

TEST(ThresholdState, ZeroedStateCountsAsBuiltFromTheUnbuiltValue) {
    auto state = NewState();
    for (int k = 0; k < 3; ++k) EXPECT_EQ(qv::BuiltSlider(*state, k), -9999);
    // So a first refresh with any slider in range builds ...
    const int32_t defaults[3] = {50, 50, 10};
    EXPECT_TRUE(qv::RefreshThresholds(*state, defaults));
    EXPECT_FALSE(qv::RefreshThresholds(*state, defaults));
    EXPECT_EQ(state->builds, 1u);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(qv::BuiltSlider(*state, k), defaults[k]);
    // ... and the extreme values round-trip through the stored form.
    const int32_t extremes[3] = {INT32_MIN, INT32_MAX, -9999};
    EXPECT_TRUE(qv::RefreshThresholds(*state, extremes));
    for (int k = 0; k < 3; ++k) EXPECT_EQ(qv::BuiltSlider(*state, k), extremes[k]);
    EXPECT_FALSE(qv::RefreshThresholds(*state, extremes));
}

TEST(ThresholdState, UnbuiltValueNeverBuildsAZeroedState) {
    auto state = NewState();
    const int32_t unbuilt[3] = {-9999, -9999, -9999};
    EXPECT_FALSE(qv::RefreshThresholds(*state, unbuilt));
    EXPECT_EQ(state->builds, 0u);
}

TEST(ThresholdState, StatesAreIndependent) {
    std::vector<std::unique_ptr<ThresholdState>> states;
    for (const Worked& w : kWorked) {
        states.push_back(NewState());
        qv::RefreshThresholds(*states.back(), w.sliders.values);
    }
    const int32_t statics[3] = {100, 50, 10};
    qv::plugin::staticFilter.Refresh(statics);
    for (size_t i = 0; i < states.size(); ++i) {
        const Worked& w = kWorked[i];
        EXPECT_EQ(states[i]->table[0], w.at0) << i;
        EXPECT_EQ(states[i]->table[1024], w.at1024) << i;
        EXPECT_EQ(states[i]->table[4095], w.at4095) << i;
        int16_t limits[qv::kLumaCodes];
        qv::MakeGrayLimits(states[i]->table, limits);
        EXPECT_TRUE(std::equal(limits, limits + qv::kLumaCodes, states[i]->limits)) << i;
    }
    EXPECT_EQ(qv::plugin::staticFilter.thresholds().table[1024], 2057);
    EXPECT_EQ(qv::plugin::staticFilter.thresholds().table[4000], 1861);
}

// States built at the same time on several threads, while the kept
// logarithms are being made, come out as built alone.
TEST(ThresholdState, BuildsOnSeveralThreadsAtOnce) {
    constexpr int kThreads = 6;
    std::vector<std::unique_ptr<ThresholdState>> states;
    for (int t = 0; t < kThreads; ++t) states.push_back(NewState());
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&states, t] {
            for (int curve = t; curve <= 100; curve += 17) {
                const int32_t sliders[3] = {curve, 50 + t, 10};
                qv::RefreshThresholds(*states[t], sliders);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        int last = t;
        while (last + 17 <= 100) last += 17;
        int32_t expected[kThresholdEntries];
        qv::BuildThresholdTable(last, 50 + t, 10, expected);
        EXPECT_TRUE(std::equal(expected, expected + kThresholdEntries, states[t]->table)) << "thread " << t;
    }
}

}  // namespace
