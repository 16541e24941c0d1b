// qv-gray: runs the gray-extraction plug-in the way its host application does.
#include <CLI/CLI.hpp>

#include <filesystem>
#include <iostream>

#include "tools/commands.h"

namespace {

using qvtool::Settings;

void AddSliderOptions(CLI::App& app, Settings& s) {
    app.add_option("--curve", s.curve, "curve slider: bends the threshold curve (table default 50)");
    app.add_option("--strength", s.strength, "strength slider: scales the curve's height (default 50)");
    app.add_option("--tolerance", s.tolerance, "tolerance slider: shifts the curve (default 10)");
}

void AddCheckOptions(CLI::App& app, Settings& s) {
    app.add_flag("--non-gray-white", s.nonGrayWhite, "paint every pixel that is not gray white");
    app.add_flag("--make-gray", s.makeGray, "remove the chroma of gray pixels");
    app.add_flag("--gray-black", s.grayBlack, "paint gray pixels black");
    app.add_flag("--mask", s.mask, "two-level mask: gray black, everything else white");
}

qvtool::Matrix ParseMatrix(const std::string& name) {
    return name == "bt709" ? qvtool::Matrix::kBt709 : qvtool::Matrix::kBt601;
}

// The main job on the embedded default: describe the filter, render the chart plain and masked.
void RunDefaultJob(const std::string& pluginPath, const std::string& outDir) {
    std::filesystem::create_directories(outDir);
    qvtool::Session session = qvtool::OpenSession(pluginPath, {});
    qvtool::Describe(session.plugin->Table(), std::cout);
    const std::string plain = outDir + "/chart.png";
    qvtool::RenderChart(session, 512, qvtool::Matrix::kBt601, plain);
    Settings maskSettings;
    maskSettings.mask = true;
    qvtool::Session masked = qvtool::OpenSession(pluginPath, maskSettings);
    const std::string mask = outDir + "/chart-mask.png";
    qvtool::RenderChart(masked, 512, qvtool::Matrix::kBt601, mask);
    std::cout << "wrote " << plain << " and " << mask << "\n";
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"qv-gray: find the gray parts of pictures with the qv_gray filter plug-in.\n"
                 "Without a command: describe the filter and render its chart into out/."};
    app.footer("Examples:\n"
               "  qv-gray describe\n"
               "  qv-gray chart --mask --curve 75 -o chart.png\n"
               "  qv-gray --plugin dist/lib/libqv_gray.so describe");
    std::string pluginPath = qvtool::DefaultPluginPath();
    app.add_option("--plugin", pluginPath, "plug-in library to load")->capture_default_str();
    std::string outDir = "out";
    app.add_option("--out-dir", outDir, "where the default job writes")->capture_default_str();

    CLI::App* describe = app.add_subcommand("describe", "print the filter's table: name, sliders, check boxes");
    describe->footer("Example:\n  qv-gray describe");

    Settings chartSettings;
    std::string chartPath = "chart.png";
    int32_t chartSize = 512;
    std::string matrix = "bt601";
    CLI::App* chart = app.add_subcommand("chart", "render the luma/chroma check chart through the filter into a PNG");
    AddSliderOptions(*chart, chartSettings);
    AddCheckOptions(*chart, chartSettings);
    chart->add_option("-o,--output", chartPath, "PNG file to write")->capture_default_str();
    chart->add_option("--size", chartSize, "width and height of the chart in pixels")->capture_default_str();
    chart->add_option("--matrix", matrix, "YCbCr to RGB matrix for the PNG")
        ->check(CLI::IsMember({"bt601", "bt709"}))
        ->capture_default_str();
    chart->footer("Examples:\n"
                  "  qv-gray chart -o chart.png\n"
                  "  qv-gray chart --mask --curve 25 --tolerance 40 -o mask.png");

    CLI11_PARSE(app, argc, argv);
    try {
        if (*describe) {
            qvtool::Session session = qvtool::OpenSession(pluginPath, {});
            qvtool::Describe(session.plugin->Table(), std::cout);
        } else if (*chart) {
            qvtool::Session session = qvtool::OpenSession(pluginPath, chartSettings);
            qvtool::RenderChart(session, chartSize, ParseMatrix(matrix), chartPath);
        } else {
            RunDefaultJob(pluginPath, outDir);
        }
    } catch (const std::exception& e) {
        std::cerr << "qv-gray: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
