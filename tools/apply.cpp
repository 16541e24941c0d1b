#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "tools/atomic_file.h"
#include "tools/commands.h"
#include "tools/convert.h"
#include "tools/pipeline.h"
#include "tools/progress.h"
#include "tools/work_pool.h"
#include "tools/y4m.h"

namespace qvtool {
namespace {

enum class Format { kY4m, kPng };

std::string InputName(const std::string& path) { return path == "-" ? "standard input" : path; }

Format Sniff(const std::string& path) {
    // Pipes and devices are read once, as streams; only regular files are looked into first.
    std::error_code ec;
    if (path == "-" || (std::filesystem::exists(path, ec) && !std::filesystem::is_regular_file(path, ec))) {
        return Format::kY4m;
    }
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    uint8_t head[9] = {};
    const size_t got = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    if (got == 9 && std::memcmp(head, "YUV4MPEG2", 9) == 0) return Format::kY4m;
    if (HasPngSignature(head, got)) return Format::kPng;
    throw std::runtime_error(path + " is neither a YUV4MPEG2 stream nor a PNG file");
}

// The size of a regular file, 0 for pipes and devices.
int64_t RegularFileSize(std::FILE* f) {
    struct stat st {};
    return fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0;
}

bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

void ApplyToPng(Session& session, const ApplyOptions& o) {
    if (o.output == "-") throw std::runtime_error("PNG output needs a file name, not -");
    if (EndsWith(o.output, ".y4m")) throw std::runtime_error(o.output + ": the output of a PNG input is PNG");
    Image image = ReadPng(o.input);
    WorkPool pool(o.threads > 0 ? o.threads : DefaultThreads());
    const std::vector<Pixel> before = ImageToPixels(image, o.matrix, &pool);
    std::vector<Pixel> pixels = before;
    const auto w = static_cast<int32_t>(image.width), h = static_cast<int32_t>(image.height);
    session.Process({pixels.data(), pixels.size(), w, h, w});
    StoreChangedPixels(before, pixels, o.matrix, image, &pool);
    WritePng(o.output, image);
}

}  // namespace

int64_t ApplyToY4m(Session& session, std::FILE* in, const std::string& inName, std::FILE* out,
                   const std::string& outName, std::optional<Range> range, bool progress, int threads) {
    Y4mReader reader(in, inName);
    Y4mFormat format = reader.format();
    if (range) format.range = *range;
    const qv::SampleConverter convert(format.bitDepth, ScaleFor(format.bitDepth, format.range));
    Y4mWriter writer(out, outName, format);
    Progress meter(progress, RegularFileSize(in));
    try {
        const int64_t written = RunY4mPipeline(session, reader, writer, convert, meter, threads);
        meter.Finish();
        return written;
    } catch (...) {
        meter.Finish();
        throw;
    }
}

void Apply(Session& session, const ApplyOptions& o) {
    if (Sniff(o.input) == Format::kPng) {
        ApplyToPng(session, o);
        return;
    }
    if (EndsWith(o.output, ".png")) throw std::runtime_error(o.output + ": the output of a YUV4MPEG2 input is YUV4MPEG2");

    std::FILE* in = stdin;
    if (o.input != "-") {
        in = std::fopen(o.input.c_str(), "rb");
        if (!in) throw std::runtime_error("cannot open " + o.input + ": " + std::strerror(errno));
    }
    struct Closer {
        std::FILE* f;
        ~Closer() {
            if (f != stdin) std::fclose(f);
        }
    } closeInput{in};

    if (o.output == "-") {
        signal(SIGPIPE, SIG_IGN);  // a reader that goes away is a write error with a message
        ApplyToY4m(session, in, InputName(o.input), stdout, "standard output", o.range, o.progress, o.threads);
        return;
    }
    // The file holds whole frames only; frames done before an input fault are kept.
    AtomicFile file(o.output);
    try {
        ApplyToY4m(session, in, InputName(o.input), file.stream(), o.output, o.range, o.progress, o.threads);
    } catch (const StreamBrokeOff& e) {
        if (e.framesWritten > 0) file.Commit();
        throw;
    }
    file.Commit();
}

}  // namespace qvtool
