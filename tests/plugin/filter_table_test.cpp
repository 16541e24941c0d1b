/*
 * Checks the filter table that GetFilterTable returns. Read as kFilterTableWords pointer-sized
 * words, it must hold fixed values, nonzero words where addresses go, zero elsewhere, and the
 * callback word must be ProcessFrame's address. Its texts, slider ranges and check box defaults
 * must match fixed expectations. Processing frames through a copy of the table must leave the
 * table, its address and its label texts unchanged.
 */
#include "plugin/filter_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "plugin/process_frame.h"

namespace {

using Words = std::vector<uintptr_t>;

// Reinterprets the table as an array of uintptr_t so that every word, pointers included, can be
// compared whole; the table must span at least kFilterTableWords words.
Words ReadWords(const FilterTable* table) {
    const auto* w = reinterpret_cast<const uintptr_t*>(table);
    return Words(w, w + qv::kFilterTableWords);
}

// Builds a string from raw byte values, so texts holding bytes outside ASCII are compared byte for
// byte, whatever the source file's encoding.
std::string Bytes(std::initializer_list<unsigned char> b) { return std::string(b.begin(), b.end()); }

// Indices 0 through 34 are each pinned here: four to exact values, eight only to nonzero because
// they hold addresses that differ from run to run, and the other 23 to zero.
TEST(FilterTable, EveryWord) {
    const FilterTable* t = GetFilterTable();
    const Words w = ReadWords(t);
    EXPECT_EQ(w[0], 0x00040000u);
    EXPECT_EQ(w[4], 3u);
    EXPECT_EQ(w[9], 4u);
    EXPECT_EQ(w[12], reinterpret_cast<uintptr_t>(&ProcessFrame));
    for (int i : {3, 5, 6, 7, 8, 10, 11, 21}) EXPECT_NE(w[i], 0u) << "word " << i;
    for (int i : {1, 2, 13, 14, 15, 16, 17, 18, 19, 20, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34}) {
        EXPECT_EQ(w[i], 0u) << "word " << i;
    }
}

TEST(FilterTable, Texts) {
    const FilterTable* t = GetFilterTable();
    EXPECT_EQ(std::string(t->name), "qv" + Bytes({0x8A, 0x44, 0x90, 0x46, 0x92, 0x8A, 0x8F, 0x6F}));
    EXPECT_EQ(std::string(t->information), "qv" +
                                               Bytes({0x8A, 0x44, 0x90, 0x46, 0x92, 0x8A, 0x8F, 0x6F, 0x83, 0x74,
                                                      0x83, 0x42, 0x83, 0x8B, 0x83, 0x5E}) +
                                               " version 0.00 by Quelmo");
}

// The labels' bytes are checked through the loaded library by the
// qv-gray.describe test, which converts them from CP932.
TEST(FilterTable, Sliders) {
    struct Slider {
        int32_t defaultValue, minimum, maximum;
    };
    // The third slider alone reaches below zero.
    const Slider expected[] = {{50, 0, 100}, {50, 0, 100}, {10, -500, 500}};
    const FilterTable* t = GetFilterTable();
    ASSERT_EQ(t->sliderCount, 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(testing::Message() << "slider " << i);
        EXPECT_EQ(t->sliderDefaults[i], expected[i].defaultValue);
        EXPECT_EQ(t->sliderMinimums[i], expected[i].minimum);
        EXPECT_EQ(t->sliderMaximums[i], expected[i].maximum);
        // Keeps each default inside its own range.
        EXPECT_LE(t->sliderMinimums[i], t->sliderDefaults[i]);
        EXPECT_LE(t->sliderDefaults[i], t->sliderMaximums[i]);
    }
}

TEST(FilterTable, CheckBoxes) {
    const FilterTable* t = GetFilterTable();
    ASSERT_EQ(t->checkCount, 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(t->checkDefaults[i], 0) << "check box " << i;
}

TEST(FilterTable, SameAddressAndUnchangedAfterProcessing) {
    FilterTable* t = GetFilterTable();
    const Words before = ReadWords(t);
    const std::vector<std::string> labels = {t->sliderLabels[0], t->sliderLabels[1], t->sliderLabels[2],
                                             t->checkLabels[0], t->checkLabels[1], t->checkLabels[2],
                                             t->checkLabels[3]};

    // The host passes the table itself as the record, with its own value arrays.
    const int32_t sliders[3] = {25, 33, -7};
    const int32_t checks[4] = {1, 1, 1, 1};
    std::vector<Pixel> pixels(8 * 8, Pixel{100, 200, -300});
    FrameInfo frame{};
    frame.pixels = pixels.data();
    frame.width = frame.height = frame.pitch = 8;
    // The copy, not the table, is given the value arrays, so the table's own words stay as read
    // for the comparison below.
    FilterTable record = *t;
    record.sliderValues = sliders;
    record.checkValues = checks;
    // Repeated calls, each returning 1, so a change one call made to the table would show after
    // the next.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(t->processFrame(&record, &frame), 1);

    EXPECT_EQ(GetFilterTable(), t);
    EXPECT_EQ(ReadWords(t), before);
    // Labels are copied into strings before and after, so a change to their contents is caught,
    // not only a change to their pointers.
    const std::vector<std::string> labelsAfter = {t->sliderLabels[0], t->sliderLabels[1], t->sliderLabels[2],
                                                  t->checkLabels[0], t->checkLabels[1], t->checkLabels[2],
                                                  t->checkLabels[3]};
    EXPECT_EQ(labelsAfter, labels);
    EXPECT_EQ(t->sliderDefaults[0], 50);
    EXPECT_EQ(t->checkDefaults[3], 0);
}

}  // namespace
