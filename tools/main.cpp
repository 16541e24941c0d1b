// qv-gray: runs the gray-extraction plug-in the way its host application does.
#include <CLI/CLI.hpp>

#include <filesystem>
#include <iostream>
#include <optional>

#include "filter/cpu.h"
#include "tools/commands.h"
#include "tools/convert.h"
#include "tools/decimal.h"
#include "host/escape.h"
#include "tools/png_io.h"
#include "tools/progress.h"
#include "picture/test_picture.h"
#include "tools/standard_streams.h"
#include "tools/work_pool.h"

namespace {

using qvtool::FilterOptions;

constexpr uint64_t kHelpTableMicroseconds = 10'000'000;

// Help texts give the defaults and ranges of the table when the plug-in loads.
std::string SliderHelp(const std::optional<qvhost::TableInfo>& table, int index) {
    std::string text = qv::kParameters[index].help;
    if (table && table->sliders.size() > static_cast<size_t>(index)) {
        const qvhost::SliderInfo& s = table->sliders[index];
        text += " (default " + std::to_string(s.defaultValue) + ", range " + std::to_string(s.minimum) + " .. " +
                std::to_string(s.maximum) + ", from the filter's table)";
    } else {
        text += " (default and range from the filter's table)";
    }
    return text;
}

// An integer option read as plain decimal: CLI11 itself would take "010" as
// octal, "0x10" as hexadecimal and an empty value as no value.
template <typename Target>
CLI::Option* AddDecimalOption(CLI::App& app, const std::string& name, Target& target, const std::string& help) {
    return app
        .add_option_function<std::string>(
            name,
            [&target, name](const std::string& text) {
                const std::optional<int32_t> value = qvtool::ParseDecimal(text);
                if (!value) {
                    throw CLI::ValidationError(name, "'" + qvhost::EscapeBytes(text) +
                                                         "' is not a decimal integer");
                }
                target = *value;
            },
            help)
        ->type_name("INT");
}

void AddSliderOptions(CLI::App& app, FilterOptions& s, const std::optional<qvhost::TableInfo>& table) {
    for (int k = 0; k < qv::kSliderCount; ++k) {
        AddDecimalOption(app, qvtool::OptionName(k), s.sliders[k], SliderHelp(table, k));
    }
}

// The boxes but check mode, which only some commands offer.
void AddCheckOptions(CLI::App& app, FilterOptions& s) {
    for (int c = 0; c < qv::kCheckCount; ++c) {
        if (c == qv::kCheckMode) continue;
        app.add_flag(qvtool::OptionName(qv::kFirstCheckParam + c), s.checks[c], qv::kParameters[qv::kFirstCheckParam + c].help);
    }
    app.add_flag("--mask", s.mask, "Two-level mask: gray black, everything else white");
}

qvtool::Matrix ParseMatrix(const std::string& name) {
    return name == "bt709" ? qvtool::Matrix::kBt709 : qvtool::Matrix::kBt601;
}

void WriteTestPicture(const std::string& pluginPath, const FilterOptions& settings, const std::string& path) {
    qv::PixelFrame picture = qv::MakeTestPicture(qv::Matrix::kBt601);
    qvtool::Session session = qvtool::OpenSession(pluginPath, settings);
    session.Process({picture.pixels.data(), picture.pixels.size(), picture.width, picture.height, picture.width});
    qvtool::WorkPool pool(qvtool::DefaultThreads());
    qvtool::WritePng(path, qvtool::PixelsToImage(picture.pixels.data(), picture.width, picture.height,
                                                 qvtool::Matrix::kBt601, 8, &pool));
}

// The main job on the embedded default: describe the filter, render the chart
// plain and masked, and filter the built-in test picture.
void RunDefaultJob(const std::string& pluginPath, const std::string& outDir) {
    qvtool::Session session = qvtool::OpenSession(pluginPath, {});
    qvtool::Describe(session.plugin->Table(), std::cout);
    qvtool::FinishStandardOutput();  // before any file is made: a closed or full output fails the job
    std::filesystem::create_directories(outDir);
    FilterOptions mask;
    mask.mask = true;
    FilterOptions makeGray;
    makeGray.checks[qv::kMakeGray] = true;

    const std::string chart = outDir + "/chart.png", chartMask = outDir + "/chart-mask.png";
    qvtool::RenderChart(session, 512, qvtool::Matrix::kBt601, chart);
    qvtool::Session masked = qvtool::OpenSession(pluginPath, mask);
    qvtool::RenderChart(masked, 512, qvtool::Matrix::kBt601, chartMask);

    const std::string picture = outDir + "/test-picture.png", pictureMask = outDir + "/test-picture-mask.png",
                      pictureGray = outDir + "/test-picture-gray.png";
    WriteTestPicture(pluginPath, {}, picture);
    WriteTestPicture(pluginPath, mask, pictureMask);
    WriteTestPicture(pluginPath, makeGray, pictureGray);
    std::cout << "wrote " << chart << ", " << chartMask << ",\n      " << picture << ", " << pictureMask << ", "
              << pictureGray << "\n";
    qvtool::FinishStandardOutput();
}

// --plugin as given on the command line, without parsing the rest.
std::string PluginFromArgs(int argc, char** argv, std::string fallback) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--plugin" && i + 1 < argc) fallback = argv[i + 1];
        if (a.rfind("--plugin=", 0) == 0) fallback = a.substr(9);
    }
    return fallback;
}

bool AsksForHelp(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    qvtool::OccupyClosedStandardStreams();
    if (const char* error = qv::CpuFlagsError()) {
        std::cerr << "qv-gray: " << error << "\n";
        return 2;
    }
    std::string pluginPath = qvtool::DefaultPluginPath();
    std::optional<qvhost::TableInfo> table;
    if (AsksForHelp(argc, argv)) {
        // Read in a process of its own with a time limit: the help prints whatever the plug-in does,
        // without the table's numbers when it cannot give them.
        table = qvhost::ReadTableIsolated(PluginFromArgs(argc, argv, pluginPath), kHelpTableMicroseconds);
    }

    CLI::App app{"qv-gray: find the gray parts of pictures with the qv_gray filter plug-in.\n"
                 "Without a command: describe the filter, render its chart and filter the built-in\n"
                 "test picture into out/."};
    app.footer("Examples:\n"
               "  qv-gray describe\n"
               "  qv-gray chart --mask --curve 75 -o chart.png\n"
               "  qv-gray apply photo.png mask.png --mask\n"
               "  qv-gray --plugin dist/qv_gray.dll describe   (the Windows DLL, in the emulated CPU)");
    app.fallthrough();
    app.add_option("--plugin", pluginPath, "plug-in library to load (.so natively, .dll through the emulated host)")
        ->capture_default_str()
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    std::string outDir = "out";
    app.add_option("--out-dir", outDir, "where the default job writes")->capture_default_str();

    CLI::App* describe = app.add_subcommand("describe", "print the filter's table: name, sliders, check boxes");
    describe->footer("Example:\n  qv-gray describe");

    FilterOptions chartSettings;
    std::string chartPath = "chart.png";
    int32_t chartSize = 512;
    std::string matrix = "bt601";
    CLI::App* chart = app.add_subcommand("chart", "render the luma/chroma check chart through the filter into a PNG");
    AddSliderOptions(*chart, chartSettings, table);
    AddCheckOptions(*chart, chartSettings);
    chart->add_option("-o,--output", chartPath, "PNG file to write")->capture_default_str();
    AddDecimalOption(*chart, "--size", chartSize, "width and height of the chart in pixels (default 512)");
    chart->add_option("--matrix", matrix, "YCbCr to RGB matrix for the PNG")
        ->check(CLI::IsMember({"bt601", "bt709"}))
        ->capture_default_str();
    chart->footer("Examples:\n"
                  "  qv-gray chart -o chart.png\n"
                  "  qv-gray chart --mask --curve 25 --tolerance 40 -o mask.png");

    FilterOptions applySettings;
    qvtool::ApplyOptions applyOptions;
    std::string applyMatrix = "bt601";
    std::string applyRange = "auto";
    CLI::App* apply = app.add_subcommand(
        "apply", "filter a YUV4MPEG2 stream (4:4:4, 8 to 16 bits) or a PNG still, frame by frame");
    apply->add_option("IN", applyOptions.input, "input: .y4m or .png file, or - for a YUV4MPEG2 stream on stdin")
        ->required();
    apply->add_option("OUT", applyOptions.output, "output in the input's format; - for stdout (YUV4MPEG2)")
        ->required();
    AddSliderOptions(*apply, applySettings, table);
    AddCheckOptions(*apply, applySettings);
    apply->add_flag(qvtool::OptionName(qv::kFirstCheckParam + qv::kCheckMode), applySettings.checks[qv::kCheckMode],
                    qv::kParameters[qv::kFirstCheckParam + qv::kCheckMode].help);
    apply->add_option("--matrix", applyMatrix, "PNG: R'G'B' to YCbCr matrix (full range)")
        ->check(CLI::IsMember({"bt601", "bt709"}))
        ->capture_default_str();
    apply->add_option("--range", applyRange, "YUV4MPEG2: sample range; auto reads XCOLORRANGE (limited if absent)")
        ->check(CLI::IsMember({"auto", "limited", "full"}))
        ->capture_default_str();
    std::optional<int32_t> threads;  // read as the sliders are, and checked as they are after parsing
    AddDecimalOption(*apply, "--threads", threads,
                     "threads at work, 1 .. 1024 (default: one per processor, one for small frames); "
                     "1: one frame after the other");
    apply->footer(
        "YUV4MPEG2 streams go through the plug-in one frame at a time, in order; each frame's\n"
        "conversions are shared among the threads, and with --threads above 1 reading and writing\n"
        "of the frames around it overlap too. Each frame\n"
        "is flushed as soon as it is done; a progress line (frames, frames per second, share of an\n"
        "input file done) goes to stderr when it is a terminal.\n"
        "Examples:\n"
        "  qv-gray apply photo.png photo-mask.png --mask\n"
        "  qv-gray apply clip.y4m clip-gray.y4m --make-gray --curve 60\n"
        "  ffmpeg -i in.mp4 -pix_fmt yuv444p -f yuv4mpegpipe - | qv-gray apply - - --mask |\n"
        "    ffmpeg -i - -c:v libx264 mask.mp4\n"
        "  ffmpeg -i in.mov -pix_fmt yuv444p10le -strict -1 -f yuv4mpegpipe - | qv-gray apply - out.y4m --gray-black\n"
        "  qv-gray apply small.png small-mask.png --mask --plugin dist/qv_gray.dll");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cerr << "qv-gray: " << e.what() << " (see qv-gray --help)\n";
        return 2;
    }
    try {
        if (*describe) {
            qvtool::Session session = qvtool::OpenSession(pluginPath, {});
            qvtool::Describe(session.plugin->Table(), std::cout);
            qvtool::FinishStandardOutput();
        } else if (*chart) {
            qvtool::Session session = qvtool::OpenSession(pluginPath, chartSettings);
            qvtool::RenderChart(session, chartSize, ParseMatrix(matrix), chartPath);
        } else if (*apply) {
            applyOptions.matrix = ParseMatrix(applyMatrix);
            if (applyRange == "limited") applyOptions.range = qvtool::Range::kLimited;
            if (applyRange == "full") applyOptions.range = qvtool::Range::kFull;
            applyOptions.progress = qvtool::StderrIsTerminal();
            if (threads && (*threads < 1 || *threads > 1024)) {
                throw std::runtime_error("--threads " + std::to_string(*threads) + " is outside 1..1024");
            }
            applyOptions.threads = threads.value_or(0);
            qvtool::Session session = qvtool::OpenSession(pluginPath, applySettings);
            qvtool::Apply(session, applyOptions);
        } else {
            RunDefaultJob(pluginPath, outDir);
        }
    } catch (const std::exception& e) {
        std::cerr << "qv-gray: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
