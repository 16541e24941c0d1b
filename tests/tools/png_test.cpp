// PNG files: the chunks that say how a picture is shown and its texts are
// carried from input to output unchanged; broken and cut-off files fail
// without taking the memory their header promises.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/commands.h"
#include "tools/png_io.h"
#include "tools/work_pool.h"

namespace qvtool {
namespace {

namespace fs = std::filesystem;

// A chunk is its name and data only; the CRC is left out, so == compares content.
struct Chunk {
    std::string name;
    std::string data;
    bool operator==(const Chunk&) const = default;
};

// Splits a PNG file into its chunks by the format's own layout (length, name, data, CRC).
std::vector<Chunk> Chunks(const std::string& file) {
    std::vector<Chunk> chunks;
    // Starts past the 8-byte signature. Each chunk takes 12 bytes beyond its data: 4 for length, 4
    // for name and 4 for CRC.
    size_t at = 8;
    // The loop stops once fewer than 12 bytes remain, so trailing bytes too short for a chunk are
    // ignored.
    while (at + 12 <= file.size()) {
        const auto* p = reinterpret_cast<const uint8_t*>(file.data() + at);
        // The chunk length is stored big-endian.
        const size_t length = size_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3];
        // substr clips at the end of the file, so a length running past the end yields shorter
        // data instead of throwing.
        chunks.push_back({file.substr(at + 4, 4), file.substr(at + 8, length)});
        at += 12 + length;
    }
    return chunks;
}

// Builds a chunk with a big-endian length and a CRC-32 over the name and the data, as PNG lays
// them out.
std::string RawChunk(const std::string& name, const std::string& data) {
    std::string c;
    for (const int shift : {24, 16, 8, 0}) c.push_back(static_cast<char>(data.size() >> shift));
    c += name + data;
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(name.data()), 4);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
    for (const int shift : {24, 16, 8, 0}) c.push_back(static_cast<char>(crc >> shift));
    return c;
}

// A small PNG made by libpng, of the given colour type, optionally interlaced.
std::string MakePng(int colourType, bool interlaced = false) {
    const uint32_t width = 13, height = 7;
    // Gray gives one channel; any other colour type is written with three.
    const int channels = colourType == PNG_COLOR_TYPE_GRAY ? 1 : 3;
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* f = open_memstream(&buffer, &size);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, width, height, 8, colourType, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<uint8_t> image(width * height * channels);
    // Samples follow i × 37 mod 251. For example, sample 7 is 259 mod 251 = 8, so neighbouring
    // samples differ.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 37 % 251);
    std::vector<png_bytep> rows(height);
    for (uint32_t y = 0; y < height; ++y) rows[y] = image.data() + y * width * channels;
    // png_write_image writes every Adam7 pass itself, so the same rows serve both layouts.
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // The memstream buffer holds the whole file only after fclose.
    std::fclose(f);
    std::string bytes(buffer, size);
    std::free(buffer);
    return bytes;
}

// Puts chunks after IHDR (before) and before IEND (after).
std::string WithChunks(const std::string& png, const std::vector<Chunk>& before, const std::vector<Chunk>& after) {
    // 33 bytes are the signature plus the IHDR chunk (13 data bytes and 12 bytes of framing). The
    // last 12 bytes are the empty IEND. The input must therefore start with IHDR and end with
    // IEND.
    const size_t afterHeader = 8 + 25, end = png.size() - 12;
    std::string out = png.substr(0, afterHeader);
    for (const Chunk& c : before) out += RawChunk(c.name, c.data);
    // Everything between IHDR and IEND, the picture data included, keeps its place.
    out += png.substr(afterHeader, end - afterHeader);
    for (const Chunk& c : after) out += RawChunk(c.name, c.data);
    return out + png.substr(end);
}

// Keeps the ancillary chunks in file order by leaving out the four critical ones.
std::vector<Chunk> Ancillary(const std::vector<Chunk>& chunks) {
    std::vector<Chunk> kept;
    for (const Chunk& c : chunks) {
        if (c.name != "IHDR" && c.name != "PLTE" && c.name != "IDAT" && c.name != "IEND") kept.push_back(c);
    }
    return kept;
}

class PngFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the XXXXXX in place, giving each test its own directory; TearDown
        // removes it with its contents.
        std::string pattern = (fs::temp_directory_path() / "qv-gray-png-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    // The input through `qv-gray apply` with every box off; returns the output file.
    std::string ApplyTo(const std::string& input) {
        // The input goes to disk because Apply reads and writes files by path.
        std::ofstream(Path("in.png"), std::ios::binary) << input;
        // Empty options leave every box off.
        Session session = OpenSession(DefaultPluginPath(), {});
        qvtool::Apply(session, {Path("in.png"), Path("out.png"), Matrix::kBt601, std::nullopt, false});
        std::ifstream in(Path("out.png"), std::ios::binary);
        // Reads the whole output file into a string.
        return {std::istreambuf_iterator<char>(in), {}};
    }

    fs::path dir_;
};

// These chunk contents are only compared byte for byte; the tests never parse them.
const Chunk kGamma{"gAMA", std::string("\x00\x00\xb1\x8f", 4)};
const Chunk kPhysical{"pHYs", std::string("\x00\x00\x0b\x13\x00\x00\x0b\x13\x01", 9)};
const Chunk kText{"tEXt", std::string("Comment\0made by hand", 20)};
const Chunk kLateText{"iTXt", std::string("Title\0\0\0ja\0\xe3\x82\xbf\xe3\x82\xa4\xe3\x83\x88\xe3\x83\xab", 11) +
                                  "\xe8\xa1\xa8\xe9\xa1\x8c"};
const Chunk kChromaticities{"cHRM", std::string(32, '\x01')};
const Chunk kProfile{"iCCP", std::string("any\0\0\x78\x9c\x03\x00\x00\x00\x00\x01", 13)};
const Chunk kSrgb{"sRGB", std::string("\x00", 1)};
const Chunk kTime{"tIME", std::string("\x07\xea\x0c\x0e\x16\x00\x00", 7)};

TEST_F(PngFiles, ColourAndTextChunksComeOutAsTheyWentInAndNoneIsAdded) {
    const std::vector<Chunk> before = {kGamma, kChromaticities, kPhysical, kText};
    const std::vector<Chunk> after = {kLateText};
    // Colour and text chunks are placed before the pixels, and one international text chunk after
    // them.
    const std::string out = ApplyTo(WithChunks(MakePng(PNG_COLOR_TYPE_RGB), before, after));
    const std::vector<Chunk> chunks = Chunks(out);
    std::vector<Chunk> expected = before;
    expected.insert(expected.end(), after.begin(), after.end());
    // The ancillary chunks must come out in the same order, with none added and none dropped.
    EXPECT_EQ(Ancillary(chunks), expected);
    // the late text still follows the pixels
    ASSERT_GE(chunks.size(), 2u);
    // The last chunk is IEND, so second-to-last means directly before it, after the picture data.
    EXPECT_EQ(chunks[chunks.size() - 2], kLateText);
}

TEST_F(PngFiles, AProfileAndSrgbAreKeptOtherChunksAreNot) {
    // tIME is the one chunk dropped; sRGB and iCCP keep their order.
    const std::string out = ApplyTo(WithChunks(MakePng(PNG_COLOR_TYPE_RGB), {kSrgb, kProfile, kTime}, {}));
    EXPECT_EQ(Ancillary(Chunks(out)), (std::vector<Chunk>{kSrgb, kProfile}));
}

// A gray picture's profile is a gray one, which an RGB output cannot carry.
TEST_F(PngFiles, AGrayInputLosesOnlyItsProfile) {
    // Gamma, pHYs and the late text survive; only the profile is dropped.
    const std::string out = ApplyTo(WithChunks(MakePng(PNG_COLOR_TYPE_GRAY), {kGamma, kProfile, kPhysical}, {kText}));
    EXPECT_EQ(Ancillary(Chunks(out)), (std::vector<Chunk>{kGamma, kPhysical, kText}));
}

TEST_F(PngFiles, APictureMadeHereIsMarkedSrgb) {
    Image image;
    image.width = 2;
    image.height = 1;
    // Two pixels of three samples each.
    image.samples = {1, 2, 3, 4, 5, 6};
    WritePng(Path("made.png"), image);
    std::ifstream in(Path("made.png"), std::ios::binary);
    const std::vector<Chunk> chunks = Chunks({std::istreambuf_iterator<char>(in), {}});
    // A file written from scratch carries sRGB and no other ancillary chunk.
    EXPECT_EQ(Ancillary(chunks), (std::vector<Chunk>{kSrgb}));
}

TEST(PngDecoding, InterlacedAndPlainFilesGiveTheSameSamples) {
    // The same 13 × 7 RGB samples are written once plainly and once with Adam7, so decoding must
    // undo the interlacing exactly.
    const std::string plain = MakePng(PNG_COLOR_TYPE_RGB), interlaced = MakePng(PNG_COLOR_TYPE_RGB, true);
    const auto* p = reinterpret_cast<const uint8_t*>(plain.data());
    const auto* i = reinterpret_cast<const uint8_t*>(interlaced.data());
    EXPECT_EQ(DecodePng(p, plain.size(), "plain").samples, DecodePng(i, interlaced.size(), "interlaced").samples);
}

// IHDR of an 8192 x 8192 RGBA picture at 16 bits, then a few bytes of pixels.
std::string HugeHeader(bool interlaced) {
    std::string ihdr("\x00\x00\x20\x00\x00\x00\x20\x00\x10\x06\x00\x00\x00", 13);
    // Byte 12 of IHDR is the interlace method: 1 for Adam7, 0 for none.
    ihdr[12] = interlaced ? 1 : 0;
    // A single IDAT of six bytes follows, and no IEND.
    return std::string("\x89PNG\r\n\x1a\n", 8) + RawChunk("IHDR", ihdr) +
           RawChunk("IDAT", std::string("\x78\x9c\x63\x60\x00\x00", 6));
}

TEST(PngDecoding, CutOffFilesFailWithoutTakingWhatTheirHeaderPromises) {
    // Keeps only the first 60 bytes, 27 past the signature and IHDR.
    const std::string cut = MakePng(PNG_COLOR_TYPE_RGB).substr(0, 60);
    const std::string plainHuge = HugeHeader(false), interlacedHuge = HugeHeader(true);
    // A full buffer for the header's picture would be 8192 × 8192 × 4 samples × 2 bytes = 512 MiB.
    // All three files must fail with the same message.
    for (const std::string* file : {&cut, &plainHuge, &interlacedHuge}) {
        try {
            DecodePng(reinterpret_cast<const uint8_t*>(file->data()), file->size(), "x.png");
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "x.png: broken PNG: the file ends early");
        }
    }
}


// Rows written on one thread (one zlib stream) and on several (pieces joined
// into one stream): both decode to the samples written, their picture data
// inflates in full as one zlib stream with its checksum, and the pieces cost
// at most 1 % in size.
struct WriterCase {
    // Samples per pixel and bits per sample for one writer case.
    int channels, bitDepth;
};

class PngWriting : public ::testing::TestWithParam<WriterCase> {};

// A photo-like gradient with a little noise, 720 x 900: several pieces of rows.
PngRows Gradient(int channels, int bitDepth) {
    PngRows rows;
    rows.width = 720;
    rows.height = 900;
    rows.channels = channels;
    rows.bitDepth = bitDepth;
    const size_t bytes = rows.RowBytes() * rows.height;
    // One buffer of RowBytes() × height bytes, filled sample by sample below.
    rows.bytes.reset(static_cast<uint8_t*>(std::malloc(bytes)));
    // A linear congruential generator with a fixed seed, so every call gives the same picture.
    uint32_t noise = 12345;
    const uint32_t max = (1u << bitDepth) - 1;
    for (uint32_t y = 0; y < rows.height; ++y) {
        for (uint32_t x = 0; x < rows.width; ++x) {
            for (int c = 0; c < channels; ++c) {
                noise = noise * 1103515245u + 12345u;
                // A gradient across x and down y, steeper for later channels, plus the top 4 bits
                // of noise (0..15), masked to the depth. At x = y = 0 a sample is noise alone.
                const uint32_t v = std::min(max, (max * (x + y * (c + 1)) / 3000 + (noise >> 28)) & max);
                const size_t i = (size_t{y} * rows.width + x) * channels + c;
                if (bitDepth == 8) {
                    rows.bytes[i] = static_cast<uint8_t>(v);
                } else {
                    // 16-bit samples are stored in host byte order; the check below reads them
                    // back the same way.
                    const uint16_t w = static_cast<uint16_t>(v);
                    std::memcpy(rows.bytes.get() + 2 * i, &w, 2);
                }
            }
        }
    }
    return rows;
}

// Writes the rows to memory through PngRowWriter, with a pool of the given size.
std::string Written(const PngRows& rows, int threads) {
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* f = open_memstream(&buffer, &size);
    {
        WorkPool pool(threads);
        PngRowWriter writer(f, "out", rows, true, &pool);
        // Rows are announced in steps of 97: 0, 97, …, 873; the call after the loop then announces
        // all 900.
        for (uint32_t y = 0; y <= rows.height; y += 97) writer.RowsReady(y);  // as rows are filtered
        writer.RowsReady(rows.height);
        writer.Finish();
    }
    std::fclose(f);
    std::string bytes(buffer, size);
    std::free(buffer);
    return bytes;
}

TEST_P(PngWriting, OneStreamAndPiecesDecodeToTheSamplesWritten) {
    const PngRows rows = Gradient(GetParam().channels, GetParam().bitDepth);
    // One thread gives a single zlib stream, and four give pieces joined into one.
    const std::string one = Written(rows, 1), pieces = Written(rows, 4);
    // The pieces may add at most 1 % to the single-stream size, rounded down.
    EXPECT_LE(pieces.size(), one.size() + one.size() / 100);
    for (const std::string* file : {&one, &pieces}) {
        const Image image = DecodePng(reinterpret_cast<const uint8_t*>(file->data()), file->size(), "out");
        ASSERT_EQ(image.channels, rows.channels);
        ASSERT_EQ(image.bitDepth, rows.bitDepth);
        const size_t n = image.samples.size();
        // There is one sample per bitDepth / 8 bytes of row data.
        ASSERT_EQ(n, rows.RowBytes() * rows.height / (rows.bitDepth / 8));
        for (size_t i = 0; i < n; ++i) {
            // 8-bit rows hold one byte per sample; 16-bit samples are read in host order, as
            // Gradient stored them.
            uint16_t v = rows.bytes[i];
            if (rows.bitDepth == 16) std::memcpy(&v, rows.bytes.get() + 2 * i, 2);
            ASSERT_EQ(image.samples[i], v) << "sample " << i;
        }
        // Joins the data of every IDAT chunk into the single zlib stream.
        std::string stream;
        for (const Chunk& c : Chunks(*file)) {
            if (c.name == "IDAT") stream += c.data;
        }
        // The buffer has room for every row plus its filter byte and one spare byte. uncompress
        // returns Z_OK only for a stream that ends with a valid Adler-32, and a size one short of
        // the buffer shows the stream inflated to exactly the rows.
        std::vector<uint8_t> inflated((rows.RowBytes() + 1) * rows.height + 1);
        uLongf size = inflated.size();
        EXPECT_EQ(uncompress(inflated.data(), &size, reinterpret_cast<const Bytef*>(stream.data()), stream.size()),
                  Z_OK);
        EXPECT_EQ(size, inflated.size() - 1);
    }
}

// Four cases, named for example 16BitRgba.
INSTANTIATE_TEST_SUITE_P(Layouts, PngWriting,
                         ::testing::Values(WriterCase{3, 8}, WriterCase{4, 8}, WriterCase{3, 16}, WriterCase{4, 16}),
                         [](const auto& info) {
                             return std::to_string(info.param.bitDepth) + "Bit" +
                                    (info.param.channels == 4 ? "Rgba" : "Rgb");
                         });

}  // namespace
}  // namespace qvtool
