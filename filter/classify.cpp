/*
 * Runs the plain per-pixel gray test: a pixel whose larger chroma magnitude is below the threshold
 * for its clamped luminance is blacked or stripped as action says; otherwise it may be made white.
 */
#include "filter/classify.h"

namespace qv {

void ClassifyRowReference(Pixel* row, int32_t width, const int32_t* table, Recolour action) {
    for (int32_t c = 0; c < width; ++c) {
        Pixel& p = row[c];
        const int cb = p.cb < 0 ? -p.cb : p.cb;
        const int cr = p.cr < 0 ? -p.cr : p.cr;
        const int m = cb > cr ? cb : cr;
        // Clamping keeps the table index in range: a negative luminance reads table[0].
        const int y = p.y < 0 ? 0 : (p.y > kMaxLuma ? kMaxLuma : p.y);
        // The comparison is strict, so a magnitude equal to the threshold counts as non-gray.
        if (m < table[y]) {
            if (action.gray == GrayAction::kBlack) {
                p = Pixel{0, 0, 0};
            } else if (action.gray == GrayAction::kStripChroma) {
                p.cb = 0;
                p.cr = 0;
            }
        } else if (action.nonGrayWhite) {
            p = Pixel{kWhiteLuma, 0, 0};
        }
    }
}

}  // namespace qv
