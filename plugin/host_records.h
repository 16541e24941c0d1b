// Records exchanged with the host application.
//
// The shipping target is 32-bit x86 Windows, where every word is 4 bytes and
// the byte offsets below are the contract with the host. Other targets use the
// same declarations with their natural pointer size: a word is then one
// pointer wide, which keeps FilterTable a plain array of 35 words everywhere.
#pragma once

#include <cstddef>
#include <cstdint>

#include "filter/pixel.h"

#if defined(_WIN32) && !defined(_WIN64)
#define QV_CDECL __cdecl
#else
#define QV_CDECL
#endif

extern "C" {

// The host's frame record; the filter reads words 1, 3, 4 and 5 only.
struct FrameInfo {
    intptr_t reserved0;
    Pixel* pixels;  // row 0, column 0; edited in place
    intptr_t reserved2;
    int32_t width;   // pixels to process in each row
    int32_t height;  // rows to process
    int32_t pitch;   // distance between row starts, in pixels
};

struct FilterTable;
using ProcessFrameFn = int32_t(QV_CDECL*)(FilterTable* filter, FrameInfo* frame);

// The 35-word filter description. The host passes a record in this layout to
// the callback, with sliderValues and checkValues pointing at its current values.
struct FilterTable {
    uintptr_t flags;                   // 0
    uintptr_t reserved1[2];            // 1-2
    const char* name;                  // 3
    intptr_t sliderCount;              // 4
    const char* const* sliderLabels;   // 5
    const int32_t* sliderDefaults;     // 6
    const int32_t* sliderMinimums;     // 7
    const int32_t* sliderMaximums;     // 8
    intptr_t checkCount;               // 9
    const char* const* checkLabels;    // 10
    const int32_t* checkDefaults;      // 11
    ProcessFrameFn processFrame;       // 12
    uintptr_t reserved13[4];           // 13-16
    const int32_t* sliderValues;       // 17: curve, strength, tolerance
    const int32_t* checkValues;        // 18: nonGrayWhite, makeGray, grayBlack, checkMode
    uintptr_t reserved19[2];           // 19-20
    const char* information;           // 21
    uintptr_t reserved22[13];          // 22-34
};

}  // extern "C"

namespace qv {

inline constexpr size_t kWord = sizeof(void*);
inline constexpr size_t kFilterTableWords = 35;

}  // namespace qv

static_assert(offsetof(Pixel, y) == 0 && offsetof(Pixel, cb) == 2 && offsetof(Pixel, cr) == 4);

static_assert(offsetof(FrameInfo, pixels) == 1 * qv::kWord);
static_assert(offsetof(FrameInfo, width) == 3 * qv::kWord);
static_assert(offsetof(FrameInfo, height) == offsetof(FrameInfo, width) + 4);
static_assert(offsetof(FrameInfo, pitch) == offsetof(FrameInfo, width) + 8);

static_assert(sizeof(FilterTable) == qv::kFilterTableWords * qv::kWord);
static_assert(offsetof(FilterTable, name) == 3 * qv::kWord);
static_assert(offsetof(FilterTable, sliderCount) == 4 * qv::kWord);
static_assert(offsetof(FilterTable, sliderLabels) == 5 * qv::kWord);
static_assert(offsetof(FilterTable, sliderDefaults) == 6 * qv::kWord);
static_assert(offsetof(FilterTable, sliderMinimums) == 7 * qv::kWord);
static_assert(offsetof(FilterTable, sliderMaximums) == 8 * qv::kWord);
static_assert(offsetof(FilterTable, checkCount) == 9 * qv::kWord);
static_assert(offsetof(FilterTable, checkLabels) == 10 * qv::kWord);
static_assert(offsetof(FilterTable, checkDefaults) == 11 * qv::kWord);
static_assert(offsetof(FilterTable, processFrame) == 12 * qv::kWord);
static_assert(offsetof(FilterTable, sliderValues) == 17 * qv::kWord);
static_assert(offsetof(FilterTable, checkValues) == 18 * qv::kWord);
static_assert(offsetof(FilterTable, information) == 21 * qv::kWord);

#if UINTPTR_MAX == 0xFFFFFFFFu
// The 32-bit host reads these byte offsets.
static_assert(sizeof(FrameInfo) == 24);
static_assert(offsetof(FrameInfo, pixels) == 4 && offsetof(FrameInfo, width) == 12);
static_assert(offsetof(FrameInfo, height) == 16 && offsetof(FrameInfo, pitch) == 20);
static_assert(sizeof(FilterTable) == 140);
static_assert(offsetof(FilterTable, name) == 12 && offsetof(FilterTable, processFrame) == 48);
static_assert(offsetof(FilterTable, sliderValues) == 68 && offsetof(FilterTable, checkValues) == 72);
static_assert(offsetof(FilterTable, information) == 84);
#endif
