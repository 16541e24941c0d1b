// The gray test on one row of pixels: what a row kernel is, and the plain
// loop that defines it.
#pragma once

#include <cstdint>

#include "filter/parameters.h"
#include "filter/pixel.h"
#include "filter/threshold_table.h"

namespace qv {

// Judges pixels [0, width) of one row and recolours them as action says.
using ClassifyKernelFn = void (*)(Pixel* row, int32_t width, const Thresholds& thresholds, Recolour action);

// Judges pixels [0, width) of one row against table (4096 entries indexed by
// luminance; luminance outside 0..4095 uses the nearest end) and recolours
// them: the plain per-pixel loop every other kernel must match bit for bit.
void ClassifyRowReference(Pixel* row, int32_t width, const int32_t* table, Recolour action);

// One choice of a row kernel's template: what gray pixels become, and whether
// the others become white.
template <GrayAction Gray, bool White>
struct ActionTag {
    static constexpr GrayAction kGray = Gray;
    static constexpr bool kWhite = White;
};

// Calls run with the ActionTag of action; nothing when action touches nothing.
// Every vector kernel's entry: its template per action, chosen once per row.
template <class Run>
inline void ForAction(Recolour action, const Run& run) {
    switch (action.gray) {
        case GrayAction::kBlack:
            return action.nonGrayWhite ? run(ActionTag<GrayAction::kBlack, true>{})
                                       : run(ActionTag<GrayAction::kBlack, false>{});
        case GrayAction::kStripChroma:
            return action.nonGrayWhite ? run(ActionTag<GrayAction::kStripChroma, true>{})
                                       : run(ActionTag<GrayAction::kStripChroma, false>{});
        case GrayAction::kKeep:
            if (action.nonGrayWhite) run(ActionTag<GrayAction::kKeep, true>{});
            return;
    }
}

}  // namespace qv
