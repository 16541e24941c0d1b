/*
 * Filters one input into one output of the same kind. Apply opens the input, refuses an output
 * that is the input itself, reads the first byte to pick the format and checks the output name
 * against it. PNG and JPEG then go through ApplyToPng, where rows are decoded, filtered and
 * compressed in step, or read whole when a key is asked for. YUV4MPEG2 goes through ApplyToY4m.
 * Named outputs are written through AtomicFile and committed only at the end. Standard output is
 * closed with FinishStandardOutput.
 */
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>
#include <optional>
#include <set>
#include <stdexcept>

#include "tools/atomic_file.h"
#include "tools/commands.h"
#include "tools/convert.h"
#include "tools/jpeg_io.h"
#include "tools/key.h"
#include "tools/pipeline.h"
#include "tools/progress.h"
#include "tools/standard_streams.h"
#include "tools/work_pool.h"
#include "tools/y4m.h"

namespace qvtool {
namespace {

enum class Format { kY4m, kPng, kJpeg };

std::string InputName(const std::string& path) { return path == "-" ? "standard input" : path; }

// Tells the formats apart by the first byte, which is put back: streams are read only once.
Format Peek(std::FILE* in, const std::string& name) {
    // getc returns EOF both at the end and on an error, so ferror tells them apart. Putting back
    // one character with ungetc is always possible, which is why only one byte is looked at.
    const int c = std::getc(in);
    if (c == EOF) {
        if (std::ferror(in)) throw std::runtime_error("cannot read " + name + ": " + std::strerror(errno));
        return Format::kY4m;  // its reader names an empty input
    }
    std::ungetc(c, in);
    // These are the first bytes of the PNG signature, of the "YUV4MPEG2" header and of a JPEG
    // start-of-image marker.
    if (c == 0x89) return Format::kPng;
    if (c == 'Y') return Format::kY4m;
    if (c == 0xff) return Format::kJpeg;
    throw std::runtime_error(name + " is neither a YUV4MPEG2 stream nor a PNG or JPEG file");
}

// The size of a regular file, 0 for pipes and devices.
int64_t RegularFileSize(std::FILE* f) {
    struct stat st {};
    // A failed fstat also gives 0, the same as a pipe.
    return fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0;
}

std::string LowerExtension(const std::string& path) {
    // extension() keeps the dot, so "Out.PNG" gives ".png". A name with no extension gives "",
    // which is in neither set and so passes every check below.
    std::string ext = std::filesystem::path(path).extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// Output names that promise a format qv-gray does not write.
void CheckOutputName(const std::string& output, Format format) {
    static const std::set<std::string> kPictures = {".jpg", ".jpeg", ".jpe", ".jfif", ".gif", ".bmp", ".tif",
                                                    ".tiff", ".webp", ".avif", ".heic", ".jxl", ".exr", ".tga",
                                                    ".ppm", ".pgm", ".pnm", ".ico"};
    static const std::set<std::string> kVideos = {".mp4", ".m4v", ".mkv", ".mov", ".avi", ".webm", ".mpg",
                                                  ".mpeg", ".ts", ".m2ts", ".mxf", ".flv", ".wmv", ".ogv",
                                                  ".yuv", ".h264", ".264", ".h265", ".hevc", ".gifv"};
    const std::string ext = LowerExtension(output);
    // For a picture input, "out.jpg" is refused with an ffmpeg hint, and "out.y4m" is refused
    // outright. An unknown extension such as ".dat" is accepted for either format.
    if (format != Format::kY4m) {
        if (ext == ".y4m") throw std::runtime_error(output + ": the output of a picture is PNG");
        if (kPictures.count(ext) || kVideos.count(ext)) {
            // substr(1) drops the dot. ext cannot be empty here, since it matched a set entry.
            throw std::runtime_error(output + ": qv-gray writes PNG, not " + ext.substr(1) +
                                     "; name the output .png and convert it afterwards (ffmpeg -i out.png out" +
                                     ext + ")");
        }
    } else {
        if (ext == ".png") throw std::runtime_error(output + ": the output of a YUV4MPEG2 input is YUV4MPEG2");
        if (kPictures.count(ext) || kVideos.count(ext)) {
            throw std::runtime_error(output + ": qv-gray writes YUV4MPEG2, not " + ext.substr(1) +
                                     "; name the output .y4m, or pipe it into ffmpeg (qv-gray apply IN - ... | "
                                     "ffmpeg -i - out" + ext + ")");
        }
    }
}

// [[noreturn]] lets callers use it in a bare if.
[[noreturn]] void RefuseSameFile(const ApplyOptions& o) {
    throw std::runtime_error(InputName(o.input) + " and " + (o.output == "-" ? "standard output" : o.output) +
                             " are the same file: the output would destroy the input; write to another name");
}

// Rows are filtered as they are decoded and compressed as they are filtered;
// with a pool of several threads, decoding, filtering and compression overlap.
// A JPEG is decoded whole (and turned upright) first.
void ApplyToPng(Session& session, const ApplyOptions& o, std::FILE* in, const std::string& inName, bool jpeg) {
    // The AtomicFile constructor inspects and opens the path, so an unwritable output throws
    // before any decoding.
    std::optional<AtomicFile> file;  // a bad output is found before the work is done
    if (o.output != "-") file.emplace(o.output);
    std::FILE* out = file ? file->stream() : stdout;
    const std::string outName = file ? o.output : "standard output";
    WorkPool pool(o.threads > 0 ? o.threads : DefaultThreads());
    PngRows rows;
    std::optional<PngRowFilter> filter;
    std::optional<PngRowWriter> writer;
    // The keyed path reads the whole image, with do-nothing callbacks, and writes it in one go.
    // filter and writer stay empty, so the Finish block below is skipped.
    if (o.key != qv::AlphaKey::kNone) {
        if (jpeg) {
            ReadJpegRows(in, inName, rows);
        } else {
            ReadPngRows(in, inName, rows, [] {}, [](uint32_t) {});
        }
        WriteKeyedPng(session, o, rows, out, outName, &pool);
    } else if (jpeg) {
        ReadJpegRows(in, inName, rows);
        filter.emplace(session, o.matrix, rows, &pool);
        writer.emplace(out, outName, rows, false, &pool);
        // A JPEG is already fully decoded, so all rows.height rows are handed over at once.
        writer->RowsReady(filter->Rows(rows.height));
    } else {
        // The second callback dereferences filter and writer, so the first callback must have run
        // before it. Each call passes the decoded row count, and the filter returns the rows the
        // writer can compress.
        ReadPngRows(
            in, inName, rows,
            [&] {
                filter.emplace(session, o.matrix, rows, &pool);
                writer.emplace(out, outName, rows, false, &pool);
            },
            [&](uint32_t decoded) { writer->RowsReady(filter->Rows(decoded)); });
    }
    // Finish, then reset, so the writer is done with out before the file is committed or standard
    // output is finished.
    if (writer) {
        writer->Finish();
        writer.reset();
    }
    // If anything above throws, Commit is never reached and the AtomicFile destructor removes the
    // temporary file.
    if (file) {
        file->Commit();
    } else {
        FinishStandardOutput();
    }
}

}  // namespace

int64_t ApplyToY4m(Session& session, std::FILE* in, const std::string& inName, std::FILE* out,
                   const std::string& outName, std::optional<Range> range, bool progress, int threads) {
    Y4mReader reader(in, inName);
    Y4mFormat format = reader.format();
    // The override changes the header written and the range the pipeline filters with.
    if (range) SetY4mRange(format, *range);
    Y4mWriter writer(out, outName, format);
    Progress meter(progress, RegularFileSize(in));
    // Finish runs on both paths, so the progress line is ended even on a throw. The rethrow keeps
    // the exception type, which Apply relies on for StreamBrokeOff.
    try {
        const int64_t written = RunY4mPipeline(session, reader, writer, format.range, meter, threads);
        meter.Finish();
        return written;
    } catch (...) {
        meter.Finish();
        throw;
    }
}

void Apply(Session& session, const ApplyOptions& o) {
    // A standard stream closed at start is refused before the input file is opened.
    if (o.input == "-" && WasClosedAtStart(STDIN_FILENO)) throw std::runtime_error("standard input is closed");
    if (o.output == "-" && WasClosedAtStart(STDOUT_FILENO)) throw std::runtime_error("standard output is closed");
    std::FILE* in = stdin;
    if (o.input != "-") {
        in = std::fopen(o.input.c_str(), "rb");
        if (!in) throw std::runtime_error("cannot open " + o.input + ": " + std::strerror(errno));
    }
    // Closes an opened input on every exit, throws included, and never closes stdin.
    struct Closer {
        std::FILE* f;
        ~Closer() {
            if (f != stdin) std::fclose(f);
        }
    } closeInput{in};
    const std::string inName = InputName(o.input);

    // Checked before anything is read or written.
    OutputTarget target;
    // For standard output, the check applies only when it is a regular file, compared by device
    // and inode. For example, "apply x.y4m - >> x.y4m" is refused.
    if (o.output == "-") {
        struct stat out, input;
        if (fstat(STDOUT_FILENO, &out) == 0 && S_ISREG(out.st_mode) && fstat(fileno(in), &input) == 0 &&
            out.st_dev == input.st_dev && out.st_ino == input.st_ino) {
            RefuseSameFile(o);
        }
    } else {
        // InspectOutput follows symbolic links, so a link that points at the input is caught as
        // well.
        target = InspectOutput(o.output);
        if (IsSameFile(fileno(in), target)) RefuseSameFile(o);
    }
    const Format format = Peek(in, inName);
    // Devices, FIFOs and sockets such as /dev/stdout skip the name check.
    if (o.output != "-" && !target.stream) CheckOutputName(o.output, format);
    // A reader that goes away is a write error with a message.
    if (o.output == "-" || target.stream) signal(SIGPIPE, SIG_IGN);

    if (format == Format::kY4m && o.key != qv::AlphaKey::kNone) {
        throw std::runtime_error("--key writes alpha, which YUV4MPEG2 has no room for: give a PNG or JPEG input");
    }
    if (format != Format::kY4m) {
        ApplyToPng(session, o, in, inName, format == Format::kJpeg);
        return;
    }
    if (o.output == "-") {
        ApplyToY4m(session, in, inName, stdout, "standard output", o.range, o.progress, o.threads);
        return;
    }
    // A file holds whole frames only; frames done before an input fault are kept.
    AtomicFile file(o.output);
    try {
        ApplyToY4m(session, in, inName, file.stream(), o.output, o.range, o.progress, o.threads);
    } catch (const StreamBrokeOff& e) {
        if (e.framesWritten > 0) file.Commit();
        throw;
    }
    file.Commit();
}

}  // namespace qvtool
