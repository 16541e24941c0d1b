// The PNG decoder's rows in the module: picture_file.js walks the chunks and
// runs the browser's inflater; the inflated pieces come here, in order, to be
// unfiltered (WebAssembly SIMD for 3, 4, 6 and 8 bytes a pixel) and expanded
// to RGBA at 8 or 16 bits as libpng expands them for qv-gray (gray and
// palette to RGB, 1/2/4-bit gray scaled, tRNS to alpha). The CRC-32 of the
// chunks is here too.
#include <emscripten/emscripten.h>
#include <wasm_simd128.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr int kPad = 16;  // zeros before each row (no left neighbour), room for 16-byte loads after it

struct Rows {
    int width = 0, height = 0, bits = 0, colour = 0, channels = 0, pixelBits = 0, bpp = 1;
    bool interlaced = false;
    uint8_t palette[768] = {};
    int entries = 0;
    uint8_t transparency[256] = {};
    int transparencyLength = 0;  // 0: no tRNS in use
    uint8_t* out = nullptr;      // width x height x 4 samples, of 8 or 16 bits
    // The pass being read: pixels x0, x0 + dx, ... of rows y0, y0 + dy, ...
    int pass = -1, x0 = 0, y0 = 0, dx = 1, dy = 1, pw = 0, ph = 0, r = 0;
    int rowBytes = 0;
    int filter = 0;  // the row's filter type, its first byte
    int held = 0;    // bytes of the row (filter type included) gathered so far
    std::vector<uint8_t> buffers;  // two rows, each with kPad bytes on both sides
    uint8_t* previous = nullptr;
    uint8_t* row = nullptr;
    std::vector<uint8_t> input;
};
Rows rows;

constexpr int kPasses[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                               {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

// Moves to the next pass with pixels in it once a pass is done; false when
// every row is in.
bool RowsLeft() {
    Rows& s = rows;
    while (s.r == s.ph) {
        if (s.pass + 1 == (s.interlaced ? 7 : 1)) return false;
        ++s.pass;
        if (s.interlaced) {
            s.x0 = kPasses[s.pass][0]; s.y0 = kPasses[s.pass][1];
            s.dx = kPasses[s.pass][2]; s.dy = kPasses[s.pass][3];
        }
        s.pw = s.width > s.x0 ? (s.width - s.x0 + s.dx - 1) / s.dx : 0;
        s.ph = s.pw > 0 && s.height > s.y0 ? (s.height - s.y0 + s.dy - 1) / s.dy : 0;
        s.r = 0;
        s.rowBytes = static_cast<int>((static_cast<int64_t>(s.pw) * s.pixelBits + 7) / 8);
        const size_t stride = static_cast<size_t>(s.rowBytes) + 2 * kPad;
        s.buffers.assign(2 * stride, 0);
        s.previous = s.buffers.data() + kPad;
        s.row = s.previous + stride;
    }
    return true;
}

// Unfiltering. The kPad zeros before a row stand for the missing left
// neighbours (a and c are 0 for the first pixel, as the rules say), so no
// loop tests for the first pixel. The SIMD loops go one pixel at a time in
// 4 or 8 lanes; the lanes past the pixel carry the next pixel's bytes, which
// they store back unchanged (their predictor is masked to 0).

void UnfilterScalar(int type, uint8_t* row, const uint8_t* up, int n, int bpp) {
    switch (type) {
        case 1: for (int i = 0; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - bpp]); break;
        case 3:
            for (int i = 0; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + ((row[i - bpp] + up[i]) >> 1));
            break;
        case 4:
            for (int i = 0; i < n; ++i) {
                // With p = a + b - c: |p - a| = |b - c|, |p - b| = |a - c|, |p - c| = |(b - c) + (a - c)|.
                const int a = row[i - bpp], b = up[i], c = up[i - bpp];
                const int da = b - c, db = a - c, dc = da + db;
                const int pa = da < 0 ? -da : da, pb = db < 0 ? -db : db, pc = dc < 0 ? -dc : dc;
                row[i] = static_cast<uint8_t>(row[i] + (pa <= pb && pa <= pc ? a : pb <= pc ? b : c));
            }
            break;
        default: break;
    }
}

template <int kBpp>
v128_t Load(const uint8_t* p) {  // a pixel's bytes (and the next one's) as 16-bit lanes
    if constexpr (kBpp <= 4) return wasm_u16x8_extend_low_u8x16(wasm_v128_load32_zero(p));
    else return wasm_u16x8_load8x8(p);
}

template <int kBpp>
void Store(uint8_t* p, v128_t lanes) {
    const v128_t bytes = wasm_u8x16_narrow_i16x8(lanes, lanes);
    if constexpr (kBpp <= 4) wasm_v128_store32_lane(p, bytes, 0);
    else wasm_v128_store64_lane(p, bytes, 0);
}

template <int kBpp>
void UnfilterPixels(int type, uint8_t* row, const uint8_t* up, int n) {
    const v128_t mask = kBpp == 3 ? wasm_i16x8_make(-1, -1, -1, 0, 0, 0, 0, 0)
                      : kBpp == 6 ? wasm_i16x8_make(-1, -1, -1, -1, -1, -1, 0, 0)
                                  : wasm_i16x8_splat(-1);
    const v128_t low = wasm_i16x8_splat(0xff);
    v128_t a = wasm_i16x8_splat(0), c = wasm_i16x8_splat(0);
    switch (type) {
        case 1:
            for (int i = 0; i < n; i += kBpp) {
                a = wasm_v128_and(wasm_i16x8_add(Load<kBpp>(row + i), wasm_v128_and(a, mask)), low);
                Store<kBpp>(row + i, a);
            }
            break;
        case 3:
            for (int i = 0; i < n; i += kBpp) {
                const v128_t average = wasm_u16x8_shr(wasm_i16x8_add(wasm_v128_and(a, mask), Load<kBpp>(up + i)), 1);
                a = wasm_v128_and(wasm_i16x8_add(Load<kBpp>(row + i), wasm_v128_and(average, mask)), low);
                Store<kBpp>(row + i, a);
            }
            break;
        case 4:
            for (int i = 0; i < n; i += kBpp) {
                const v128_t b = Load<kBpp>(up + i);
                const v128_t da = wasm_i16x8_sub(b, c), db = wasm_i16x8_sub(a, c);
                const v128_t pa = wasm_i16x8_abs(da), pb = wasm_i16x8_abs(db), pc = wasm_i16x8_abs(wasm_i16x8_add(da, db));
                const v128_t smallest = wasm_i16x8_min(pc, wasm_i16x8_min(pa, pb));
                // Ties go to a, then b, then c.
                v128_t nearest = wasm_v128_bitselect(c, b, wasm_i16x8_eq(smallest, pc));
                nearest = wasm_v128_bitselect(b, nearest, wasm_i16x8_eq(smallest, pb));
                nearest = wasm_v128_bitselect(a, nearest, wasm_i16x8_eq(smallest, pa));
                a = wasm_v128_and(wasm_i16x8_add(Load<kBpp>(row + i), wasm_v128_and(nearest, mask)), low);
                Store<kBpp>(row + i, a);
                c = b;
            }
            break;
        default: break;
    }
}

bool Unfilter(int type, uint8_t* row, const uint8_t* up, int n, int bpp) {
    switch (type) {
        case 0: return true;
        case 2:
            for (int i = 0; i < n; i += 16) {
                wasm_v128_store(row + i, wasm_i8x16_add(wasm_v128_load(row + i), wasm_v128_load(up + i)));
            }
            return true;
        case 1: case 3: case 4:
            switch (bpp) {
                case 3: UnfilterPixels<3>(type, row, up, n); break;
                case 4: UnfilterPixels<4>(type, row, up, n); break;
                case 6: UnfilterPixels<6>(type, row, up, n); break;
                case 8: UnfilterPixels<8>(type, row, up, n); break;
                default: UnfilterScalar(type, row, up, n, bpp); break;
            }
            return true;
        default: return false;
    }
}

// The row's pixels as RGBA at pixels x0, x0 + dx, ... of picture row y.
void Expand(const uint8_t* row, int y) {
    const Rows& s = rows;
    const uint8_t* t = s.transparency;
    const bool trns = s.transparencyLength > 0;
    const size_t first = (static_cast<size_t>(y) * s.width + s.x0) * 4;
    const int step = 4 * s.dx;
    if (s.bits == 16) {
        uint16_t* o = reinterpret_cast<uint16_t*>(s.out) + first;
        int i = 0;
        if (s.dx == 1 && !trns && (s.colour == 2 || s.colour == 6)) {
            // Big-endian samples to the module's little-endian, alpha added to RGB.
            if (s.colour == 6) {
                const v128_t swap = wasm_i8x16_make(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
                for (; i + 2 <= s.pw; i += 2) {
                    wasm_v128_store(o + 4 * i, wasm_i8x16_swizzle(wasm_v128_load(row + 8 * i), swap));
                }
            } else {
                const v128_t spread = wasm_i8x16_make(1, 0, 3, 2, 5, 4, -1, -1, 7, 6, 9, 8, 11, 10, -1, -1);
                const v128_t opaque = wasm_i16x8_make(0, 0, 0, -1, 0, 0, 0, -1);
                for (; i + 2 <= s.pw; i += 2) {
                    wasm_v128_store(o + 4 * i, wasm_v128_or(wasm_i8x16_swizzle(wasm_v128_load(row + 6 * i), spread), opaque));
                }
            }
        }
        for (; i < s.pw; ++i) {
            const uint8_t* p = row + static_cast<size_t>(i) * s.channels * 2;
            auto sample = [p](int k) { return static_cast<uint16_t>((p[2 * k] << 8) | p[2 * k + 1]); };
            uint16_t red, green, blue, alpha = 65535;
            if (s.colour == 0 || s.colour == 4) {
                red = green = blue = sample(0);
                if (s.colour == 4) alpha = sample(1);
                else if (trns && red == ((t[0] << 8) | t[1])) alpha = 0;
            } else {
                red = sample(0); green = sample(1); blue = sample(2);
                if (s.colour == 6) alpha = sample(3);
                else if (trns && red == ((t[0] << 8) | t[1]) && green == ((t[2] << 8) | t[3]) && blue == ((t[4] << 8) | t[5])) alpha = 0;
            }
            uint16_t* q = o + static_cast<size_t>(i) * step;
            q[0] = red; q[1] = green; q[2] = blue; q[3] = alpha;
        }
        return;
    }
    uint8_t* o = s.out + first;
    int i = 0;
    if (s.dx == 1 && !trns && s.bits == 8) {
        if (s.colour == 6) {
            std::memcpy(o, row, static_cast<size_t>(s.pw) * 4);
            return;
        }
        if (s.colour == 2) {
            const v128_t spread = wasm_i8x16_make(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
            const v128_t opaque = wasm_i32x4_splat(static_cast<int32_t>(0xff000000u));
            for (; i + 4 <= s.pw; i += 4) {
                wasm_v128_store(o + 4 * i, wasm_v128_or(wasm_i8x16_swizzle(wasm_v128_load(row + 3 * i), spread), opaque));
            }
        } else if (s.colour == 0) {
            const v128_t spread = wasm_i8x16_make(0, 0, 0, -1, 1, 1, 1, -1, 2, 2, 2, -1, 3, 3, 3, -1);
            const v128_t opaque = wasm_i32x4_splat(static_cast<int32_t>(0xff000000u));
            for (; i + 4 <= s.pw; i += 4) {
                wasm_v128_store(o + 4 * i, wasm_v128_or(wasm_i8x16_swizzle(wasm_v128_load32_zero(row + i), spread), opaque));
            }
        }
    }
    const int mask = (1 << (s.bits < 8 ? s.bits : 8)) - 1;
    const int scale = s.bits < 8 ? 255 / mask : 1;  // 255, 85, 17: exact
    for (; i < s.pw; ++i) {
        uint8_t red, green, blue, alpha = 255;
        int value;
        if (s.bits == 8) {
            value = row[static_cast<size_t>(i) * s.channels];
        } else {
            const int bit = i * s.bits;
            value = (row[bit >> 3] >> (8 - s.bits - (bit & 7))) & mask;
        }
        if (s.colour == 3) {
            // Past the palette: black, as libpng gives (its palette has 256 entries, zeros after the file's).
            if (value < s.entries) { red = s.palette[3 * value]; green = s.palette[3 * value + 1]; blue = s.palette[3 * value + 2]; }
            else red = green = blue = 0;
            if (value < s.transparencyLength) alpha = t[value];
        } else if (s.bits < 8) {
            red = green = blue = static_cast<uint8_t>(value * scale);
            if (trns && value == (((t[0] << 8) | t[1]) & mask)) alpha = 0;
        } else if (s.colour == 0 || s.colour == 4) {
            red = green = blue = static_cast<uint8_t>(value);
            if (s.colour == 4) alpha = row[static_cast<size_t>(i) * 2 + 1];
            else if (trns && value == t[1]) alpha = 0;
        } else {
            const uint8_t* p = row + static_cast<size_t>(i) * s.channels;
            red = p[0]; green = p[1]; blue = p[2];
            if (s.colour == 6) alpha = p[3];
            else if (trns && red == t[1] && green == t[3] && blue == t[5]) alpha = 0;
        }
        uint8_t* q = o + static_cast<size_t>(i) * step;
        q[0] = red; q[1] = green; q[2] = blue; q[3] = alpha;
    }
}

// CRC-32 (as zlib's), eight bytes at a time: table k holds the CRC of a byte
// followed by k zero bytes.
struct CrcTables {
    uint32_t t[8][256];
    CrcTables() {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[0][n] = c;
        }
        for (int k = 1; k < 8; ++k) {
            for (int n = 0; n < 256; ++n) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xff];
        }
    }
};

}  // namespace

extern "C" {

// Where picture_file.js puts the PLTE's entries (768 bytes) and the tRNS
// chunk (256 bytes after them) before qv_png_begin.
EMSCRIPTEN_KEEPALIVE uint8_t* qv_png_tables() {
    static uint8_t tables[768 + 256];
    return tables;
}

// Starts (or starts again) the rows of a picture, into out (width x height x
// 4 samples of 8 bits, or of 16 when bits is 16). entries: the palette's
// entries in use; transparencyLength: the tRNS chunk's bytes in use, or 0.
EMSCRIPTEN_KEEPALIVE void qv_png_begin(int32_t width, int32_t height, int32_t bits, int32_t colour, int32_t interlaced,
                                       int32_t entries, int32_t transparencyLength, void* out) {
    Rows& s = rows;
    s.width = width; s.height = height; s.bits = bits; s.colour = colour; s.interlaced = interlaced != 0;
    s.channels = colour == 0 || colour == 3 ? 1 : colour == 4 ? 2 : colour == 2 ? 3 : 4;
    s.pixelBits = bits * s.channels;
    s.bpp = s.pixelBits >= 8 ? s.pixelBits / 8 : 1;
    const uint8_t* tables = qv_png_tables();
    s.entries = entries;
    std::memcpy(s.palette, tables, 768);
    s.transparencyLength = transparencyLength;
    std::memcpy(s.transparency, tables + 768, 256);
    s.out = static_cast<uint8_t*>(out);
    s.pass = -1; s.x0 = 0; s.y0 = 0; s.dx = 1; s.dy = 1; s.pw = 0; s.ph = 0; s.r = 0; s.rowBytes = 0; s.held = 0;
}

// A buffer for the next `size` inflated bytes (valid until the next call).
EMSCRIPTEN_KEEPALIVE uint8_t* qv_png_input(int32_t size) {
    if (rows.input.size() < static_cast<size_t>(size)) rows.input.resize(static_cast<size_t>(size));
    return rows.input.data();
}

// Decodes the rows of the next `size` inflated bytes (in qv_png_input's
// buffer). 1: every row is in (the bytes past the last row are not looked
// at); 0: more rows to come; -type: a row of an unknown filter type.
EMSCRIPTEN_KEEPALIVE int32_t qv_png_rows(int32_t size) {
    Rows& s = rows;
    const uint8_t* p = s.input.data();
    const uint8_t* end = p + size;
    while (p < end) {
        if (!RowsLeft()) return 1;
        if (s.held == 0) s.filter = *p++, s.held = 1;
        const int take = static_cast<int>(std::min<ptrdiff_t>(s.rowBytes + 1 - s.held, end - p));
        std::memcpy(s.row + s.held - 1, p, static_cast<size_t>(take));
        p += take;
        s.held += take;
        if (s.held < s.rowBytes + 1) return 0;
        s.held = 0;
        if (!Unfilter(s.filter, s.row, s.previous, s.rowBytes, s.bpp)) return -s.filter;
        Expand(s.row, s.y0 + s.r * s.dy);
        ++s.r;
        std::swap(s.previous, s.row);
    }
    return RowsLeft() ? 0 : 1;
}

// The CRC-32 of size bytes at data following bytes whose CRC-32 is crc (0
// for none), as zlib's crc32.
EMSCRIPTEN_KEEPALIVE uint32_t qv_crc32(uint32_t crc, const uint8_t* data, int32_t size) {
    static const CrcTables tables;
    const auto& t = tables.t;
    uint32_t c = crc ^ 0xffffffffu;
    int32_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint32_t low;
        std::memcpy(&low, data + i, 4);
        low ^= c;
        c = t[7][low & 0xff] ^ t[6][(low >> 8) & 0xff] ^ t[5][(low >> 16) & 0xff] ^ t[4][low >> 24] ^
            t[3][data[i + 4]] ^ t[2][data[i + 5]] ^ t[1][data[i + 6]] ^ t[0][data[i + 7]];
    }
    for (; i < size; ++i) c = t[0][(c ^ data[i]) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

}  // extern "C"
