// Compressed data that goes on after a picture's last row: it is not
// inflated, it does not make the file fail, and the picture is the one
// without it. The bytes inflated are counted by standing in for zlib's
// inflate (libpng calls it through the dynamic linker), so a reader that
// inflates the rest of the stream fails the count however fast it runs.
#include <dlfcn.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/png_io.h"

namespace {

uint64_t inflated = 0;

}  // namespace

extern "C" __attribute__((visibility("default"))) int inflate(z_streamp stream, int flush) {
    using Inflate = int (*)(z_streamp, int);
    static const auto real = reinterpret_cast<Inflate>(dlsym(RTLD_NEXT, "inflate"));
    const uLong before = stream->total_out;
    const int result = real(stream, flush);
    inflated += stream->total_out - before;
    return result;
}

namespace qvtool {
namespace {

namespace fs = std::filesystem;

std::string Chunk(const std::string& name, const std::string& data) {
    std::string c;
    for (const int shift : {24, 16, 8, 0}) c.push_back(static_cast<char>(data.size() >> shift));
    c += name + data;
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(name.data()), 4);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
    for (const int shift : {24, 16, 8, 0}) c.push_back(static_cast<char>(crc >> shift));
    return c;
}

// One zlib stream: rows (filter bytes included), then zeroMiB MiB of zeros.
std::string Deflate(const std::string& rows, int zeroMiB) {
    z_stream z{};
    EXPECT_EQ(deflateInit(&z, 9), Z_OK);
    const std::string zeros(size_t{1} << 20, '\0');
    std::string out;
    auto run = [&](const std::string& in, int flush) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        z.avail_in = static_cast<uInt>(in.size());
        do {
            char buffer[1 << 16];
            z.next_out = reinterpret_cast<Bytef*>(buffer);
            z.avail_out = sizeof buffer;
            deflate(&z, flush);
            out.append(buffer, sizeof buffer - z.avail_out);
        } while (z.avail_out == 0);
    };
    run(rows, zeroMiB == 0 ? Z_FINISH : Z_NO_FLUSH);
    for (int i = 0; i < zeroMiB; ++i) run(zeros, i + 1 == zeroMiB ? Z_FINISH : Z_NO_FLUSH);
    deflateEnd(&z);
    return out;
}

struct Bomb {
    const char* name;
    uint32_t width, height;
    int depth, colourType, interlace;
    std::string rows;   // as inflated: filter byte and samples per row (per pass when interlaced)
    size_t rowBytes;    // of the largest row, filter byte included: libpng inflates at most one row past the last into its row buffer
    int idatPieces;     // IDAT chunks the stream is split into
    bool lateText;      // a tEXt chunk after the picture data
};

// The PNG of bomb, its stream going on with zeroMiB MiB of zeros.
std::string File(const Bomb& b, int zeroMiB) {
    std::string ihdr;
    for (const uint32_t v : {b.width, b.height}) {
        for (const int shift : {24, 16, 8, 0}) ihdr.push_back(static_cast<char>(v >> shift));
    }
    ihdr += {static_cast<char>(b.depth), static_cast<char>(b.colourType), 0, 0, static_cast<char>(b.interlace)};
    const std::string stream = Deflate(b.rows, zeroMiB);
    std::string file = std::string("\x89PNG\r\n\x1a\n", 8) + Chunk("IHDR", ihdr);
    const size_t piece = stream.size() / b.idatPieces + 1;
    for (size_t at = 0; at < stream.size(); at += piece) file += Chunk("IDAT", stream.substr(at, piece));
    if (b.lateText) file += Chunk("tEXt", std::string("Comment\0after", 13));
    return file + Chunk("IEND", "");
}

const Bomb kBombs[] = {
    {"one RGB pixel", 1, 1, 8, 2, 0, std::string("\0\x10\x20\x30", 4), 4, 1, false},
    {"16-bit RGBA, two rows, split IDAT, text after",
     2, 2, 16, 6, 0,
     std::string("\0\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10"
                 "\2\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f\x20", 34),
     17, 7, true},
    // Adam7 over 2x2: pass 1 holds (0,0), pass 6 (1,0), pass 7 row 1.
    {"interlaced gray", 2, 2, 8, 0, 1, std::string("\0\x40" "\0\x80" "\0\xc0\xff", 7), 3, 2, false},
};

class PngBombs : public ::testing::TestWithParam<Bomb> {};

TEST_P(PngBombs, TheRestOfTheStreamIsNotInflatedAndThePictureIsTheSame) {
    const Bomb& b = GetParam();
    const std::string plain = File(b, 0), bomb = File(b, 64);
    ASSERT_LT(bomb.size(), size_t{1} << 20);  // 64 MiB of zeros in a file below 1 MiB
    inflated = 0;
    const Image expected = DecodePng(reinterpret_cast<const uint8_t*>(plain.data()), plain.size(), "plain");
    EXPECT_GE(inflated, b.rows.size()) << "the count sees libpng's inflating";
    inflated = 0;
    const Image got = DecodePng(reinterpret_cast<const uint8_t*>(bomb.data()), bomb.size(), "bomb");
    EXPECT_LE(inflated, b.rows.size() + b.rowBytes) << "inflated past the last row";
    EXPECT_EQ(got.samples, expected.samples);
    EXPECT_EQ(got.chunks.size(), b.lateText ? 1u : 0u);

    // From a file, as qv-gray apply reads it.
    const fs::path path = fs::temp_directory_path() / ("qv-gray-bomb-" + std::to_string(getpid()) + ".png");
    std::ofstream(path, std::ios::binary) << bomb;
    inflated = 0;
    const Image read = ReadPng(path.string());
    fs::remove(path);
    EXPECT_LE(inflated, b.rows.size() + b.rowBytes);
    EXPECT_EQ(read.samples, expected.samples);
}

INSTANTIATE_TEST_SUITE_P(Layouts, PngBombs, ::testing::ValuesIn(kBombs),
                         [](const auto& info) { return std::string("Case") + std::to_string(info.index); });

// The chunks after the picture data are still read to IEND with their
// checksums, even behind data not inflated: a damaged IDAT or IEND fails the file.
TEST(PngBombs, ChunksAfterTheLastRowKeepTheirChecks) {
    const Bomb& b = kBombs[1];
    std::string end = File(b, 16);
    end.back() ^= 1;
    try {
        DecodePng(reinterpret_cast<const uint8_t*>(end.data()), end.size(), "x.png");
        ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "x.png: broken PNG: IEND: CRC error");
    }
    std::string idat = File(b, 16);
    const size_t last = idat.rfind("IDAT");
    idat[last + 8] ^= 1;  // a byte of the last IDAT chunk, well past the last row
    try {
        DecodePng(reinterpret_cast<const uint8_t*>(idat.data()), idat.size(), "x.png");
        ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "x.png: broken PNG: IDAT: CRC error");
    }
}

}  // namespace
}  // namespace qvtool
