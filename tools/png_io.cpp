#include "tools/png_io.h"

#include <png.h>
#include <zlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <bit>
#include <cstdlib>
#include <utility>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

#include "tools/atomic_file.h"
#include "tools/work_pool.h"

namespace qvtool {
namespace {

// The chunks carried from input to output: how the picture is meant to be
// shown (gamma, primaries, profile, pixel size) and its texts.
constexpr png_byte kKeptChunks[] = "gAMA\0cHRM\0sRGB\0iCCP\0pHYs\0tEXt\0zTXt\0iTXt";
constexpr int kKeptChunkCount = 8;

}  // namespace

namespace {

// Where writing stands: libpng's messages are kept here rather than printed,
// and a failing write keeps its errno, so that the caller says one line with the reason.
struct WriteState {
    std::FILE* file;
    int error = 0;
    char message[256] = "";
};

void OnWarning(png_structp, png_const_charp) {}

void OnWriteError(png_structp png, png_const_charp message) {
    auto* state = static_cast<WriteState*>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", message);
    png_longjmp(png, 1);
}

void OnWrite(png_structp png, png_bytep data, png_size_t size) {
    auto* state = static_cast<WriteState*>(png_get_io_ptr(png));
    if (std::fwrite(data, 1, size, state->file) != size) {
        state->error = errno != 0 ? errno : EIO;
        png_error(png, "write error");
    }
}

void OnFlush(png_structp png) {
    auto* state = static_cast<WriteState*>(png_get_io_ptr(png));
    if (std::fflush(state->file) != 0) {
        state->error = errno != 0 ? errno : EIO;
        png_error(png, "write error");
    }
}

// The libpng part, kept free of objects with destructors so that its error
// jump skips nothing. row holds one row's bytes.
bool WritePngRaw(WriteState* state, const Image& image, png_unknown_chunk* chunks, int chunkCount, uint8_t* row) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, state, OnWriteError, OnWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, state, OnWrite, OnFlush);
    png_set_IHDR(png, info, image.width, image.height, image.bitDepth,
                 image.channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (image.markSrgb) png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    if (chunkCount > 0) {
        png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, kKeptChunks, kKeptChunkCount);
        png_set_unknown_chunks(png, info, chunks, chunkCount);
    }
    png_write_info(png, info);
    const size_t rowSamples = static_cast<size_t>(image.width) * image.channels;
    for (uint32_t y = 0; y < image.height; ++y) {
        const uint16_t* src = image.samples.data() + y * rowSamples;
        if (image.bitDepth == 8) {
            for (size_t i = 0; i < rowSamples; ++i) row[i] = static_cast<uint8_t>(src[i]);
        } else {
            for (size_t i = 0; i < rowSamples; ++i) {  // PNG stores 16-bit samples big-endian
                row[2 * i] = static_cast<uint8_t>(src[i] >> 8);
                row[2 * i + 1] = static_cast<uint8_t>(src[i]);
            }
        }
        png_write_row(png, row);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

void WritePng(std::FILE* file, const std::string& name, const Image& image) {
    if (image.bitDepth != 8 && image.bitDepth != 16) throw std::invalid_argument("PNG bit depth must be 8 or 16");
    if (image.channels != 3 && image.channels != 4) throw std::invalid_argument("PNG needs 3 or 4 channels");
    std::vector<uint8_t> row(static_cast<size_t>(image.width) * image.channels * (image.bitDepth / 8));
    std::vector<png_unknown_chunk> chunks(image.chunks.size());
    for (size_t i = 0; i < chunks.size(); ++i) {
        const PngChunk& c = image.chunks[i];
        std::memcpy(chunks[i].name, c.name.c_str(), std::min<size_t>(c.name.size(), 4));
        chunks[i].name[4] = 0;
        chunks[i].data = const_cast<png_byte*>(c.data.data());
        chunks[i].size = c.data.size();
        chunks[i].location = c.location;
    }
    WriteState state{file};
    if (!WritePngRaw(&state, image, chunks.data(), static_cast<int>(chunks.size()), row.data())) {
        throw std::runtime_error("cannot write " + name + ": " +
                                 (state.error ? std::strerror(state.error)
                                              : state.message[0] ? state.message : "out of memory"));
    }
}

namespace {

// PNG's own header bytes, through libpng: signature, IHDR and the chunks
// before the picture data. The libpng part, kept free of objects with
// destructors so that its error jump skips nothing.
bool WritePngHeader(WriteState* state, const PngRows& rows, bool markSrgb, png_unknown_chunk* chunks,
                    int chunkCount) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, state, OnWriteError, OnWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, state, OnWrite, OnFlush);
    png_set_IHDR(png, info, rows.width, rows.height, rows.bitDepth,
                 rows.channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (markSrgb) png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    if (chunkCount > 0) {
        png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, kKeptChunks, kKeptChunkCount);
        png_set_unknown_chunks(png, info, chunks, chunkCount);
    }
    png_write_info(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

constexpr size_t kWindow = size_t{32} << 10;     // deflate's window: the dictionary of a piece
constexpr size_t kPieceInput = size_t{1} << 20;  // filtered bytes per piece compressed on its own
constexpr size_t kIdatBytes = size_t{1} << 18;   // the largest IDAT chunk written

int Paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Filters one row as libpng does by default: each of the five filters is
// tried and the one whose bytes, read as signed, sum to the least is kept.
// out gets the filter byte and the row; prior is null for the first row.
void FilterRow(const uint8_t* row, const uint8_t* prior, size_t n, size_t bpp, uint8_t* scratch, uint8_t* out) {
    auto cost = [n](const uint8_t* f) {
        uint64_t sum = 0;
        for (size_t i = 0; i < n; ++i) sum += static_cast<uint64_t>(std::abs(static_cast<int8_t>(f[i])));
        return sum;
    };
    uint8_t* best = out + 1;
    std::memcpy(best, row, n);
    out[0] = 0;
    uint64_t bestCost = cost(best);
    auto consider = [&](uint8_t type) {
        const uint64_t c = cost(scratch);
        if (c < bestCost) {
            bestCost = c;
            out[0] = type;
            std::memcpy(best, scratch, n);
        }
    };
    for (size_t i = 0; i < n; ++i) scratch[i] = static_cast<uint8_t>(row[i] - (i >= bpp ? row[i - bpp] : 0));
    consider(1);
    if (prior) {
        for (size_t i = 0; i < n; ++i) scratch[i] = static_cast<uint8_t>(row[i] - prior[i]);
        consider(2);
    }
    for (size_t i = 0; i < n; ++i) {
        const int left = i >= bpp ? row[i - bpp] : 0, up = prior ? prior[i] : 0;
        scratch[i] = static_cast<uint8_t>(row[i] - ((left + up) >> 1));
    }
    consider(3);
    if (prior) {
        for (size_t i = 0; i < n; ++i) {
            const int left = i >= bpp ? row[i - bpp] : 0, upLeft = i >= bpp ? prior[i - bpp] : 0;
            scratch[i] = static_cast<uint8_t>(row[i] - Paeth(left, prior[i], upLeft));
        }
        consider(4);
    }
}

}  // namespace

// One piece of the picture data: rows [first, end) filtered and compressed as
// raw deflate, ending on a byte boundary (or the stream's end for the last).
struct PngRowWriter::State {
    std::FILE* file;
    std::string name;
    const PngRows& rows;
    size_t rowBytes, bpp;
    uint32_t rowsPerPiece;
    uint32_t ready = 0;     // rows handed over
    uint32_t queued = 0;    // rows handed to compression
    // One stream: compressed as rows come, on the calling thread.
    std::optional<z_stream> stream;
    std::vector<uint8_t> filtered, scratch, out;
    // Pieces: compressed on the workers, written in order.
    struct Piece {
        uint32_t first = 0, end = 0;
        std::vector<uint8_t> bytes;
        uLong adler = 1;
        size_t inputBytes = 0;
        bool done = false;
        std::string error;
    };
    std::deque<Piece> pieces;
    size_t written = 0;  // pieces written
    uLong adler = 1;
    std::mutex mutex;
    std::condition_variable wake, finished;
    std::deque<Piece*> queue;
    bool stopping = false;
    std::vector<std::thread> workers;
    std::vector<uint8_t> idat;  // compressed bytes not yet in an IDAT chunk

    State(std::FILE* f, std::string n, const PngRows& r) : file(f), name(std::move(n)), rows(r) {}

    [[noreturn]] void Fail(const std::string& why) const { throw std::runtime_error("cannot write " + name + ": " + why); }

    void Write(const void* bytes, size_t size) {
        if (std::fwrite(bytes, 1, size, file) != size) Fail(std::strerror(errno != 0 ? errno : EIO));
    }
    void Chunk(const char* type, const uint8_t* data, size_t size) {
        uint8_t head[8] = {static_cast<uint8_t>(size >> 24), static_cast<uint8_t>(size >> 16),
                           static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)};
        std::memcpy(head + 4, type, 4);
        uLong crc = crc32(0, head + 4, 4);
        if (size > 0) crc = crc32(crc, data, static_cast<uInt>(size));
        const uint8_t tail[4] = {static_cast<uint8_t>(crc >> 24), static_cast<uint8_t>(crc >> 16),
                                 static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)};
        Write(head, 8);
        if (size > 0) Write(data, size);
        Write(tail, 4);
    }
    // Adds compressed bytes, written as IDAT chunks of kIdatBytes.
    void Idat(const uint8_t* bytes, size_t size, bool last) {
        while (size > 0) {
            const size_t take = std::min(size, kIdatBytes - idat.size());
            idat.insert(idat.end(), bytes, bytes + take);
            bytes += take;
            size -= take;
            if (idat.size() == kIdatBytes) {
                Chunk("IDAT", idat.data(), idat.size());
                idat.clear();
            }
        }
        if (last && !idat.empty()) {
            Chunk("IDAT", idat.data(), idat.size());
            idat.clear();
        }
    }

    // Row y as the file holds it: 16-bit samples big-endian, made in buffer where they are not so in memory.
    const uint8_t* FileRow(uint32_t y, uint8_t* buffer) const {
        const uint8_t* row = rows.Row(y);
        if (rows.bitDepth == 8 || std::endian::native == std::endian::big) return row;
        for (size_t i = 0; i < rowBytes; i += 2) {
            buffer[i] = row[i + 1];
            buffer[i + 1] = row[i];
        }
        return buffer;
    }

    // Filters row y into out (filter byte and row); work holds 3 rows.
    void Filter(uint32_t y, uint8_t* work, uint8_t* out) const {
        const uint8_t* row = FileRow(y, work);
        const uint8_t* prior = y > 0 ? FileRow(y - 1, work + rowBytes) : nullptr;
        FilterRow(row, prior, rowBytes, bpp, work + 2 * rowBytes, out);
    }

    // Filters rows [first, end) into filtered (filter byte and row each).
    void FilterRows(uint32_t first, uint32_t end, std::vector<uint8_t>& into, std::vector<uint8_t>& work) const {
        into.resize(size_t{end - first} * (rowBytes + 1));
        work.resize(3 * rowBytes);
        for (uint32_t y = first; y < end; ++y) Filter(y, work.data(), into.data() + size_t{y - first} * (rowBytes + 1));
    }

    void Compress(Piece& piece) const {
        z_stream z{};
        if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_FILTERED) != Z_OK) {
            throw std::bad_alloc();
        }
        struct End {
            z_stream& z;
            ~End() { deflateEnd(&z); }
        } end{z};
        std::vector<uint8_t> input, work;
        if (piece.first > 0) {
            // The dictionary: the last kWindow filtered bytes before the piece, made again.
            const uint32_t back = static_cast<uint32_t>(
                std::min<size_t>(piece.first, (kWindow + rowBytes) / (rowBytes + 1)));
            FilterRows(piece.first - back, piece.first, input, work);
            const size_t keep = std::min(kWindow, input.size());
            deflateSetDictionary(&z, input.data() + input.size() - keep, static_cast<uInt>(keep));
        }
        FilterRows(piece.first, piece.end, input, work);
        piece.inputBytes = input.size();
        piece.adler = adler32(1, input.data(), static_cast<uInt>(input.size()));
        piece.bytes.resize(deflateBound(&z, input.size()) + 16);
        z.next_in = input.data();
        z.avail_in = static_cast<uInt>(input.size());
        z.next_out = piece.bytes.data();
        z.avail_out = static_cast<uInt>(piece.bytes.size());
        const bool last = piece.end == rows.height;
        const int ret = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
        if (ret != (last ? Z_STREAM_END : Z_OK) || z.avail_in != 0) throw std::logic_error("deflate stopped short");
        piece.bytes.resize(piece.bytes.size() - z.avail_out);
    }

    void Work() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return stopping || !queue.empty(); });
            if (queue.empty()) return;
            Piece* piece = queue.front();
            queue.pop_front();
            lock.unlock();
            std::string error;
            try {
                Compress(*piece);
            } catch (const std::exception& e) {
                error = e.what();
            }
            lock.lock();
            piece->error = error;
            piece->done = true;
            finished.notify_all();
        }
    }

    // Writes the pieces done, in order; with wait, every piece queued.
    void WritePieces(bool wait) {
        for (;;) {
            Piece* piece;
            {
                std::unique_lock<std::mutex> lock(mutex);
                if (written == pieces.size()) return;
                piece = &pieces[written];
                if (!piece->done) {
                    if (!wait) return;
                    finished.wait(lock, [&] { return piece->done; });
                }
            }
            if (!piece->error.empty()) Fail(piece->error == "std::bad_alloc" ? "out of memory" : piece->error);
            adler = adler32_combine(adler, piece->adler, static_cast<z_off_t>(piece->inputBytes));
            const bool last = piece->end == rows.height;
            Idat(piece->bytes.data(), piece->bytes.size(), false);
            if (last) {
                const uint8_t trailer[4] = {static_cast<uint8_t>(adler >> 24), static_cast<uint8_t>(adler >> 16),
                                            static_cast<uint8_t>(adler >> 8), static_cast<uint8_t>(adler)};
                Idat(trailer, 4, true);
            }
            std::vector<uint8_t>().swap(piece->bytes);
            const std::lock_guard<std::mutex> lock(mutex);
            ++written;
        }
    }

    // One stream: filters and compresses rows [queued, n) now.
    void Stream(uint32_t n) {
        z_stream& z = *stream;
        for (; queued < n; ++queued) {
            const uint32_t y = queued;
            filtered.resize(rowBytes + 1);
            Filter(y, scratch.data(), filtered.data());
            z.next_in = filtered.data();
            z.avail_in = static_cast<uInt>(filtered.size());
            const bool last = y + 1 == rows.height;
            for (;;) {
                z.next_out = out.data();
                z.avail_out = static_cast<uInt>(out.size());
                const int ret = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
                if (ret == Z_STREAM_ERROR) throw std::logic_error("deflate failed");
                Idat(out.data(), out.size() - z.avail_out, last && ret == Z_STREAM_END);
                if (last ? ret == Z_STREAM_END : z.avail_in == 0 && z.avail_out != 0) break;
            }
        }
    }

    void Stop() {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
            queue.clear();
        }
        wake.notify_all();
        for (std::thread& t : workers) t.join();
        workers.clear();
    }
};

PngRowWriter::PngRowWriter(std::FILE* file, std::string name, const PngRows& rows, bool markSrgb, WorkPool* pool)
    : state_(std::make_unique<State>(file, std::move(name), rows)) {
    State& s = *state_;
    if (rows.bitDepth != 8 && rows.bitDepth != 16) throw std::invalid_argument("PNG bit depth must be 8 or 16");
    if (rows.channels != 3 && rows.channels != 4) throw std::invalid_argument("PNG needs 3 or 4 channels");
    std::vector<png_unknown_chunk> chunks;
    for (const PngChunk& c : rows.chunks) {
        if (c.location & PNG_AFTER_IDAT) continue;
        png_unknown_chunk& u = chunks.emplace_back();
        std::memcpy(u.name, c.name.c_str(), std::min<size_t>(c.name.size(), 4));
        u.name[4] = 0;
        u.data = const_cast<png_byte*>(c.data.data());
        u.size = c.data.size();
        u.location = c.location;
    }
    WriteState header{file};
    if (!WritePngHeader(&header, rows, markSrgb, chunks.data(), static_cast<int>(chunks.size()))) {
        s.Fail(header.error ? std::strerror(header.error) : header.message[0] ? header.message : "out of memory");
    }
    s.rowBytes = rows.RowBytes();
    s.bpp = static_cast<size_t>(rows.channels) * (rows.bitDepth / 8);
    s.rowsPerPiece = static_cast<uint32_t>(std::max<size_t>(1, kPieceInput / (s.rowBytes + 1)));
    const int threads = pool ? pool->threads() : 1;
    const uint8_t zlibHeader[2] = {0x78, 0x9c};  // deflate, 32 KiB window, default level
    if (threads <= 1 || rows.height <= s.rowsPerPiece) {
        s.stream.emplace();
        if (deflateInit2(&*s.stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8, Z_FILTERED) != Z_OK) {
            s.stream.reset();
            throw std::bad_alloc();
        }
        s.scratch.resize(3 * s.rowBytes);
        s.out.resize(kIdatBytes);
        return;
    }
    s.Idat(zlibHeader, 2, false);
    for (int i = 1; i < threads; ++i) s.workers.emplace_back([&s] { s.Work(); });
}

PngRowWriter::~PngRowWriter() {
    state_->Stop();
    if (state_->stream) deflateEnd(&*state_->stream);
}

void PngRowWriter::RowsReady(uint32_t n) {
    State& s = *state_;
    s.ready = std::max(s.ready, std::min(n, s.rows.height));
    if (s.stream) {
        s.Stream(s.ready);
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(s.mutex);
        while (s.queued < s.rows.height && (s.ready - s.queued >= s.rowsPerPiece || s.ready == s.rows.height)) {
            State::Piece& piece = s.pieces.emplace_back();
            piece.first = s.queued;
            piece.end = std::min(s.ready, s.queued + s.rowsPerPiece);
            s.queued = piece.end;
            s.queue.push_back(&piece);
        }
    }
    s.wake.notify_all();
    s.WritePieces(false);
}

void PngRowWriter::Finish() {
    State& s = *state_;
    if (s.ready != s.rows.height) throw std::logic_error("rows missing");
    if (!s.stream) s.WritePieces(true);
    for (const PngChunk& c : s.rows.chunks) {
        if (c.location & PNG_AFTER_IDAT) s.Chunk(c.name.c_str(), c.data.data(), c.data.size());
    }
    s.Chunk("IEND", nullptr, 0);
    if (std::fflush(s.file) != 0) s.Fail(std::strerror(errno != 0 ? errno : EIO));
}

void WritePng(const std::string& path, const Image& image) {
    AtomicFile file(path);
    WritePng(file.stream(), path, image);
    file.Commit();
}

namespace {

constexpr uint64_t kMaxPngPixels = uint64_t{1} << 26;  // 8192 x 8192
constexpr uint64_t kMaxDeflateRatio = 1032;            // deflate never expands one byte into more
// The largest picture taken (8192 x 8192, 16-bit RGBA) has 512 MiB of rows;
// stored without compression and with its other chunks it stays below this.
constexpr size_t kMaxPngFileBytes = size_t{1} << 30;
constexpr size_t kPiece = size_t{64} << 10;  // bytes read from a stream at a time

// What the libpng callbacks leave for the code around them.
struct DecodeState {
    uint64_t knownSize = 0;  // the file's size, 0 when unknown (a pipe)
    bool endedEarly = false;
    bool outOfMemory = false;
    bool grayInput = false;
    bool started = false;
    bool ended = false;
    int lastPass = 0;
    uint32_t rowsDone = 0;
    char error[256] = "";
    PngRows* rows = nullptr;
    uint8_t* bytes = nullptr;  // the rows, owned by rows->bytes after the step that made them
};

void OnError(png_structp png, png_const_charp message) {
    auto* state = static_cast<DecodeState*>(png_get_error_ptr(png));
    std::snprintf(state->error, sizeof state->error, "%s", message);
    png_longjmp(png, 1);
}

void OnInfo(png_structp png, png_infop info) {
    auto* state = static_cast<DecodeState*>(png_get_progressive_ptr(png));
    const uint32_t width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    if (static_cast<uint64_t>(width) * height > kMaxPngPixels) {
        png_error(png, "image is larger than qv-gray handles (67108864 pixels)");
    }
    // Compressed rows cannot take fewer bytes than this; a file shorter is cut off.
    if (state->knownSize > 0 &&
        static_cast<uint64_t>(png_get_rowbytes(png, info)) * height / kMaxDeflateRatio > state->knownSize) {
        state->endedEarly = true;
        png_error(png, "the file ends early");
    }
    state->grayInput = (png_get_color_type(png, info) & PNG_COLOR_MASK_COLOR) == 0;
    png_set_expand(png);
    png_set_gray_to_rgb(png);
    if constexpr (std::endian::native == std::endian::little) {
        if (png_get_bit_depth(png, info) == 16) png_set_swap(png);
    }
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    PngRows& rows = *state->rows;
    rows.width = width;
    rows.height = height;
    rows.channels = png_get_channels(png, info);
    rows.bitDepth = png_get_bit_depth(png, info);
    if ((rows.channels != 3 && rows.channels != 4) || (rows.bitDepth != 8 && rows.bitDepth != 16)) {
        png_error(png, "unexpected PNG layout after expansion");
    }
    state->lastPass = 0;
    for (int pass = passes - 1; passes > 1 && pass >= 0; --pass) {
        if (PNG_PASS_COLS(width, pass) > 0 && PNG_PASS_ROWS(height, pass) > 0) {
            state->lastPass = pass;
            break;
        }
    }
    // calloc's large blocks are fresh pages: nothing is written until rows arrive.
    const size_t total = rows.RowBytes() * height;
    state->bytes = static_cast<uint8_t*>(std::calloc(total, 1));
    if (!state->bytes) {
        state->outOfMemory = true;
        png_error(png, "out of memory");
    }
    AskForHugePages(state->bytes, total);
    state->started = true;
}

void OnRow(png_structp png, png_bytep row, png_uint_32 y, int pass) {
    auto* state = static_cast<DecodeState*>(png_get_progressive_ptr(png));
    if (y >= state->rows->height) return;
    if (row) png_progressive_combine_row(png, state->bytes + y * state->rows->RowBytes(), row);
    if (state->lastPass == 0 && pass == 0) {
        state->rowsDone = y + 1;
    } else if (pass == state->lastPass && y + 1 == state->rows->height) {
        state->rowsDone = y + 1;
    }
}

void OnEnd(png_structp png, png_infop) {
    static_cast<DecodeState*>(png_get_progressive_ptr(png))->ended = true;
}

// libpng's progressive reader. Unlike the reader that pulls its input, it
// stops inflating once the last row is complete: extra compressed data is a
// warning and is not inflated.
class Decoder {
public:
    explicit Decoder(DecodeState* state) : state_(state) {
        png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, state, OnError, OnWarning);
        info_ = png_ ? png_create_info_struct(png_) : nullptr;
        if (!info_) {
            png_destroy_read_struct(&png_, nullptr, nullptr);
            throw std::bad_alloc();
        }
        if (!Setup()) {
            png_destroy_read_struct(&png_, &info_, nullptr);
            throw std::bad_alloc();
        }
    }
    ~Decoder() { png_destroy_read_struct(&png_, &info_, nullptr); }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Kept free of objects with destructors so that libpng's error jump skips nothing.
    bool Feed(const uint8_t* bytes, size_t size) {
        if (setjmp(png_jmpbuf(png_))) return false;
        png_process_data(png_, info_, const_cast<png_bytep>(bytes), size);
        return true;
    }

    // Adds the carried chunks read since the first from; returns the count read.
    int KeepChunks(bool grayInput, int from, std::vector<PngChunk>& kept) const {
        png_unknown_chunkp chunks = nullptr;
        const int n = png_get_unknown_chunks(png_, info_, &chunks);
        for (int i = from; i < n; ++i) {
            const char* name = reinterpret_cast<const char*>(chunks[i].name);
            if (grayInput && std::strcmp(name, "iCCP") == 0) continue;
            kept.push_back({name, std::vector<uint8_t>(chunks[i].data, chunks[i].data + chunks[i].size),
                            chunks[i].location});
        }
        return n;
    }

private:
    bool Setup() {
        if (setjmp(png_jmpbuf(png_))) return false;
        png_set_user_limits(png_, 65535, 65535);
        png_set_keep_unknown_chunks(png_, PNG_HANDLE_CHUNK_ALWAYS, kKeptChunks, kKeptChunkCount);
        png_set_progressive_read_fn(png_, state_, OnInfo, OnRow, OnEnd);
        return true;
    }

    DecodeState* state_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
};

// Where the file's bytes come from: memory, or a stream a piece at a time.
class Source {
public:
    Source(const uint8_t* bytes, size_t size) : memory_(bytes), size_(size) {}
    explicit Source(std::FILE* file) : file_(file), piece_(new uint8_t[kPiece]) {}

    // Up to n bytes (at most kPiece from a stream); fewer only at the end of the input.
    std::pair<const uint8_t*, size_t> Take(size_t n) {
        if (memory_) {
            const size_t got = std::min(n, size_ - at_);
            const uint8_t* p = memory_ + at_;
            at_ += got;
            return {p, got};
        }
        n = std::min(n, kPiece);
        return {piece_.get(), std::fread(piece_.get(), 1, n, file_)};
    }

private:
    const uint8_t* memory_ = nullptr;
    size_t size_ = 0, at_ = 0;
    std::FILE* file_ = nullptr;
    std::unique_ptr<uint8_t[]> piece_;
};

uint32_t BigEndian32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

std::string Needs(const PngRows& rows) {
    const uint64_t bytes = uint64_t{rows.width} * rows.height * 4 * 2;
    return "a " + std::to_string(rows.width) + "x" + std::to_string(rows.height) + " picture needs about " +
           std::to_string(bytes) + " bytes, more memory than is available";
}

// Feeds the file to libpng chunk by chunk up to IEND, so that nothing after
// it is read. True when IEND was reached; false when the input ended first.
bool Decode(Source& source, uint64_t knownSize, const std::string& name, PngRows& rows,
            const std::function<void()>& started, const std::function<void(uint32_t)>& progress) {
    DecodeState state;
    state.knownSize = knownSize;
    state.rows = &rows;
    uint32_t reported = 0;
    int keptAtStart = 0;
    bool complete = false;
    try {
        Decoder decoder(&state);
        auto feed = [&](const uint8_t* bytes, size_t size) {
            const bool ok = decoder.Feed(bytes, size);
            if (state.bytes && !rows.bytes) rows.bytes.reset(state.bytes);
            if (!ok && state.outOfMemory) throw std::runtime_error(name + ": " + Needs(rows));
            if (!ok && state.endedEarly) throw std::runtime_error(name + ": broken PNG: the file ends early");
            if (!ok) throw std::runtime_error(name + ": broken PNG: " + state.error);
            if (state.started) {
                state.started = false;
                keptAtStart = decoder.KeepChunks(state.grayInput, 0, rows.chunks);
                if (started) started();
            }
            if (state.rowsDone > reported) {
                reported = state.rowsDone;
                if (progress) progress(reported);
            }
        };
        // Reads exactly n bytes into out; false when the input ends first.
        auto read = [&](uint8_t* out, size_t n) {
            for (size_t have = 0; have < n;) {
                const auto [bytes, got] = source.Take(n - have);
                if (got == 0) return false;
                std::memcpy(out + have, bytes, got);
                have += got;
            }
            return true;
        };
        // Feeds count bytes; false when the input ends first.
        auto pass = [&](size_t count) {
            while (count > 0) {
                const auto [bytes, got] = source.Take(count);
                if (got == 0) return false;
                feed(bytes, got);
                count -= got;
            }
            return true;
        };
        uint8_t signature[8];
        if (!read(signature, 8) || !HasPngSignature(signature, 8)) {
            throw std::runtime_error(name + " is not a PNG file");
        }
        feed(signature, 8);
        uint64_t total = 8;
        for (;;) {
            uint8_t header[8];
            if (!read(header, 8)) return false;
            feed(header, 8);  // libpng names a bad length
            // libpng checks the names it reads; once the rows are complete its
            // progressive reader no longer does, so every chunk is held to it here.
            for (int i = 4; i < 8; ++i) {
                const uint8_t c = header[i];
                if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) {
                    throw std::runtime_error(name + ": broken PNG: invalid chunk type");
                }
            }
            const uint32_t length = BigEndian32(header);
            total += 12 + uint64_t{length};
            if (total > kMaxPngFileBytes) {
                throw std::runtime_error(name + ": PNG of more than " + std::to_string(kMaxPngFileBytes) +
                                         " bytes, more than any picture qv-gray handles (67108864 pixels)");
            }
            if (!pass(size_t{length} + 4)) return false;
            if (std::memcmp(header + 4, "IEND", 4) == 0) {
                complete = true;
                break;
            }
        }
        if (!state.ended || reported != rows.height) {
            throw std::runtime_error(name + ": broken PNG: Not enough image data");
        }
        decoder.KeepChunks(state.grayInput, keptAtStart, rows.chunks);
    } catch (const std::bad_alloc&) {
        if (state.bytes && !rows.bytes) std::free(state.bytes);
        throw std::runtime_error(rows.width ? name + ": " + Needs(rows)
                                            : "cannot read " + name + ": out of memory");
    }
    return complete;
}

void CheckEnded(bool complete, const std::string& name) {
    if (!complete) throw std::runtime_error(name + ": broken PNG: the file ends early");
}

// Widens rows into an Image's samples.
Image ToImage(PngRows&& rows) {
    Image image;
    image.width = rows.width;
    image.height = rows.height;
    image.channels = rows.channels;
    image.bitDepth = rows.bitDepth;
    image.markSrgb = false;
    image.chunks = std::move(rows.chunks);
    const size_t samples = static_cast<size_t>(rows.width) * rows.height * rows.channels;
    image.samples.resize(samples);
    if (rows.bitDepth == 8) {
        std::copy(rows.bytes.get(), rows.bytes.get() + samples, image.samples.begin());
    } else {
        std::memcpy(image.samples.data(), rows.bytes.get(), samples * 2);
    }
    return image;
}

}  // namespace

void PngRows::Free::operator()(uint8_t* p) const noexcept { std::free(p); }

bool HasPngSignature(const uint8_t* bytes, size_t size) {
    return size >= 8 && png_sig_cmp(const_cast<png_bytep>(bytes), 0, 8) == 0;
}

Image DecodePng(const uint8_t* bytes, size_t size, const std::string& name) {
    if (!HasPngSignature(bytes, size)) throw std::runtime_error(name + " is not a PNG file");
    Source source(bytes, size);
    PngRows rows;
    CheckEnded(Decode(source, size, name, rows, nullptr, nullptr), name);
    return ToImage(std::move(rows));
}

void ReadPngRows(std::FILE* file, const std::string& name, PngRows& rows, const std::function<void()>& started,
                 const std::function<void(uint32_t)>& progress) {
    struct stat st {};
    const uint64_t knownSize =
        fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 ? static_cast<uint64_t>(st.st_size)
                                                                              : 0;
    Source source(file);
    const bool complete = Decode(source, knownSize, name, rows, started, progress);
    if (std::ferror(file)) throw std::runtime_error("cannot read " + name + ": " + std::strerror(errno));
    if (!complete) {
        // A stream cut short before its picture is complete ends early; anything else was named above.
        throw std::runtime_error(name + ": broken PNG: the file ends early");
    }
    // As pngcheck does, bytes after IEND (a second picture, or anything else) make the file an error:
    // taking the first picture alone would drop the rest without a word.
    if (std::getc(file) != EOF) {
        throw std::runtime_error(name + ": additional data after the PNG's IEND chunk (a second picture, or other "
                                 "bytes); qv-gray reads one picture per file");
    }
    if (std::ferror(file)) throw std::runtime_error("cannot read " + name + ": " + std::strerror(errno));
}

Image ReadPng(std::FILE* file, const std::string& name) {
    PngRows rows;
    ReadPngRows(file, name, rows, nullptr, nullptr);
    try {
        return ToImage(std::move(rows));
    } catch (const std::bad_alloc&) {
        throw std::runtime_error(name + ": " + Needs(rows));
    }
}

Image ReadPng(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    struct Closer {
        std::FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{file};
    return ReadPng(file, path);
}

}  // namespace qvtool
