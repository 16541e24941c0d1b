// qv-gray: runs the gray-extraction plug-in the way its host application does.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <vector>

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
#include "tools/web_page.h"

namespace {

using qvtool::FilterOptions;

// Ten seconds, in microseconds: the limit for reading the plug-in's table when help is printed.
constexpr uint64_t kHelpTableMicroseconds = 10'000'000;

// Help texts give the defaults and ranges of the table when the plug-in loads.
std::string SliderHelp(const std::optional<qvhost::TableInfo>& table, int index) {
    // The help text comes from the source's parameter table. The table's numbers are added only
    // when the loaded table has a slider at this index.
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
    // The option takes the raw string so that ParseDecimal, not CLI11, decides what is a number.
    // Target may be int32_t or std::optional<int32_t>; assigning to an optional marks the option
    // as given.
    return app
        .add_option_function<std::string>(
            name,
            [&target, name](const std::string& text) {
                const std::optional<int32_t> value = qvtool::ParseDecimal(text);
                if (!value) {
                    // The bad text goes through EscapeBytes so that control bytes from the command
                    // line never reach the terminal.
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
        // Sliders take the first parameter indices, so slider k uses option name k.
        AddDecimalOption(app, qvtool::OptionName(k), s.sliders[k], SliderHelp(table, k));
    }
}

// The boxes but check mode, which only some commands offer.
void AddCheckOptions(CLI::App& app, FilterOptions& s) {
    for (int c = 0; c < qv::kCheckCount; ++c) {
        // Check mode is left out here; the apply command adds it itself.
        if (c == qv::kCheckMode) continue;
        // Check box c is parameter kFirstCheckParam + c, for both its name and its help.
        app.add_flag(qvtool::OptionName(qv::kFirstCheckParam + c), s.checks[c], qv::kParameters[qv::kFirstCheckParam + c].help);
    }
    app.add_flag("--mask", s.mask, "Two-level mask: gray black, everything else white");
}

// The presets qv-gray offers: every one of the core's list but those that key.
std::vector<std::string> PresetNames() {
    std::vector<std::string> names;
    for (const qv::Preset& p : qv::kPresets) {
        // Presets that key gray are never offered, and --preset rejects them too.
        if (!p.keyGray) names.push_back(p.name);
    }
    return names;
}

// Declared ahead so that --preset can suggest names; the definition follows EditDistance below.
std::optional<std::string> Nearest(const std::string& word, const std::vector<std::string>& candidates);

// --preset NAME: the preset's values where no other option gives one.
void AddPresetOption(CLI::App& app, FilterOptions& s) {
    std::string names;
    // A comma-separated list of names for the help text.
    for (const std::string& n : PresetNames()) names += (names.empty() ? "" : ", ") + n;
    const std::string help = "start from a named preset (" + names +
                             "; see Presets in qv-gray --help); the other options given override its values";
    app.add_option_function<std::string>(
           "--preset",
           [&s](const std::string& name) {
               const std::vector<std::string> names = PresetNames();
               const qv::Preset* preset = qv::FindPreset(name.c_str());
               // FindPreset alone is not enough: a preset that keys gray is refused exactly like
               // an unknown name.
               if (!preset || preset->keyGray) {
                   const std::optional<std::string> near = Nearest(name, names);
                   std::string all;
                   for (const std::string& n : names) all += (all.empty() ? "" : ", ") + n;
                   throw CLI::ValidationError("--preset", "unknown preset '" + qvhost::EscapeBytes(name) + "'" +
                                                              (near ? "; did you mean " + *near + "?" : "") +
                                                              " (presets: " + all + ")");
               }
               s.preset = preset;
           },
           help)
        ->type_name("NAME");
}

qvtool::Matrix ParseMatrix(const std::string& name) {
    // Any name other than "bt709" gives BT.601; the options' IsMember checks already limit the
    // names to these two.
    return name == "bt709" ? qvtool::Matrix::kBt709 : qvtool::Matrix::kBt601;
}

void WriteTestPicture(const std::string& pluginPath, const FilterOptions& settings, const std::string& path) {
    // The picture is built in BT.601 and rendered back with BT.601, so both conversions use the
    // same matrix.
    qv::PixelFrame picture = qv::MakeTestPicture(qv::Matrix::kBt601);
    qvtool::Session session = qvtool::OpenSession(pluginPath, settings);
    // The pixel view is packed: its stride equals the width.
    session.Process({picture.pixels.data(), picture.pixels.size(), picture.width, picture.height, picture.width});
    // The pool serves only the conversion to RGB for the PNG.
    qvtool::WorkPool pool(qvtool::DefaultThreads());
    qvtool::WritePng(path, qvtool::PixelsToImage(picture.pixels.data(), picture.width, picture.height,
                                                 qvtool::Matrix::kBt601, 8, &pool));
}

// The main job on the embedded default: describe the filter, render the chart
// plain and masked, and filter the built-in test picture.
void RunDefaultJob(const std::string& pluginPath, const std::string& outDir) {
    // Describe runs before any output directory or file is made.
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
    // The masked chart needs a session of its own, because settings are given when a session is
    // opened.
    qvtool::Session masked = qvtool::OpenSession(pluginPath, mask);
    qvtool::RenderChart(masked, 512, qvtool::Matrix::kBt601, chartMask);

    const std::string picture = outDir + "/test-picture.png", pictureMask = outDir + "/test-picture-mask.png",
                      pictureGray = outDir + "/test-picture-gray.png";
    // Each WriteTestPicture opens its own session with its own settings.
    WriteTestPicture(pluginPath, {}, picture);
    WriteTestPicture(pluginPath, mask, pictureMask);
    WriteTestPicture(pluginPath, makeGray, pictureGray);
    std::cout << "wrote " << chart << ", " << chartMask << ",\n      " << picture << ", " << pictureMask << ", "
              << pictureGray << "\n";
    qvtool::FinishStandardOutput();
}

// --plugin as given on the command line, without parsing the rest.
std::string PluginFromArgs(int argc, char** argv, std::string fallback) {
    // Scans every argument, and the last --plugin wins, matching the TakeLast policy below. Both
    // "--plugin X" and "--plugin=X" count, so "--plugin a --plugin=b" gives "b".
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--plugin" && i + 1 < argc) fallback = argv[i + 1];
        // 9 is the length of "--plugin=".
        if (a.rfind("--plugin=", 0) == 0) fallback = a.substr(9);
    }
    return fallback;
}

// The environment variables qv-gray reads (the core reads them in qv-gray as
// in every face).
struct EnvironmentVariable {
    const char* name;
    const char* help;
};
// Both the help footer and the manual's ENVIRONMENT section are built from this array.
constexpr EnvironmentVariable kEnvironment[] = {
    {"QV_GRAY_CPU",
     "Masks the processor features the filter's kernels may use, as FFmpeg's -cpuflags: none, a comma-separated "
     "list of sse2, ssse3, sse41, avx2, fma, avx512, neon (only those, never more than the processor has), or "
     "names with a leading - to leave out (-avx512). Unset: everything the processor has"},
};

// Text for a roff line: backslashes and minus signs escaped, no leading control character.
std::string Roff(const std::string& text) {
    // A line starting with '.' or '\'' would be a roff request, so a zero-width \& is put in
    // front; empty text gets no prefix.
    std::string out = text.empty() || (text[0] != '.' && text[0] != '\'') ? "" : "\\&";
    for (char c : text) {
        if (c == '\\') {
            // In roff, \e prints a backslash and \- a minus sign, so option names survive
            // typesetting.
            out += "\\e";
        } else if (c == '-') {
            out += "\\-";
        } else {
            out += c;
        }
    }
    return out;
}

// The manual page's OPTIONS and ENVIRONMENT sections, from the command-line
// definitions: every option of qv-gray and of its commands, once; those of
// only some commands name them.
void WriteManual(const CLI::App& app, std::ostream& out) {
    // names is, for example, "-o, --output"; type is empty for flags; an empty commands list marks
    // an option printed without command names.
    struct Entry {
        std::string names, type, text;
        std::vector<std::string> commands;
    };
    std::vector<Entry> entries;
    // Keyed on names and description together: the same option in several commands merges into one
    // entry, while the same name with different text gets separate entries.
    std::map<std::string, size_t> seen;  // by names and text
    const auto add = [&](const CLI::App& from, const std::string& command) {
        for (const CLI::Option* o : from.get_options()) {
            // Positionals and options with an empty group, such as --manual, are left out.
            if (!o->nonpositional() || o->get_group().empty()) continue;  // positionals, --manual
            std::string names;
            for (const std::string& n : o->get_snames()) names += (names.empty() ? "-" : ", -") + n;
            for (const std::string& n : o->get_lnames()) names += (names.empty() ? "--" : ", --") + n;
            std::string text = o->get_description();
            // Only options that captured a default string get "(default …)" appended.
            if (!o->get_default_str().empty()) text += " (default " + o->get_default_str() + ")";
            const std::string key = names + "\n" + text;
            const auto found = seen.find(key);
            if (found == seen.end()) {
                seen.emplace(key, entries.size());
                // A type size of 0 marks a flag, which is printed without an argument type.
                entries.push_back({names, o->get_type_size() == 0 ? "" : o->get_type_name(), text, {}});
                // Main-app options have no command names and stay that way.
                if (!command.empty()) entries.back().commands.push_back(command);
            } else if (!command.empty() && !entries[found->second].commands.empty()) {
                entries[found->second].commands.push_back(command);
            }
        }
    };
    add(app, "");
    // An empty filter returns every defined command, in order of definition, not only the ones
    // used.
    for (const CLI::App* sub : app.get_subcommands({})) add(*sub, sub->get_name());
    out << ".SH OPTIONS\n";
    for (const Entry& e : entries) {
        out << ".TP\n";
        if (e.type.empty()) {
            out << ".B " << Roff(e.names) << "\n";
        } else {
            // .BI alternates bold and italic, so the names print bold and the argument type
            // italic; the quotes keep spaces inside each part.
            out << ".BI \"" << Roff(e.names) << " \" \"" << Roff(e.type) << "\"\n";
        }
        std::string where;
        // Builds a prefix such as "(chart, apply) ".
        for (const std::string& c : e.commands) where += (where.empty() ? "(" : ", ") + c;
        if (!where.empty()) where += ") ";
        std::string text = e.text;
        // Every description ends with a full stop, added when missing.
        if (!text.empty() && text.back() != '.') text += '.';
        out << Roff(where + text) << "\n";
    }
    out << ".SH PRESETS\n"
        << Roff("--preset NAME (chart, apply) starts from these values; the options given besides it override them.")
        << "\n";
    for (const qv::Preset& p : qv::kPresets) {
        // Presets are listed under the same rule as PresetNames: none that key gray.
        if (!p.keyGray) out << ".TP\n.B " << Roff(p.name) << "\n" << Roff(std::string(p.help) + ".") << "\n";
    }
    out << ".SH ENVIRONMENT\n";
    for (const EnvironmentVariable& v : kEnvironment) {
        out << ".TP\n.B " << Roff(v.name) << "\n" << Roff(std::string(v.help) + ".") << "\n";
    }
}

// Matches an exact argument anywhere on the command line, even one given as an option's value.
bool AsksFor(int argc, char** argv, const char* what) {
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == what) return true;
    }
    return false;
}

// Checked before parsing, so that the table can be read only when help will show it.
bool AsksForHelp(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") return true;
    }
    return false;
}

// Edits (insert, delete, replace, swap of neighbours) that turn a into b.
size_t EditDistance(const std::string& a, const std::string& b) {
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            // Each cell takes the cheapest of a deletion, an insertion, or a match or
            // substitution.
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
            // When the last two characters are swapped neighbours, a single swap from two cells
            // back may be cheaper.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

// The candidate nearest to word, if it is near enough to be a typo of it.
std::optional<std::string> Nearest(const std::string& word, const std::vector<std::string>& candidates) {
    std::optional<std::string> best;
    // letters counts what follows the leading dashes: "--curv" gives 4, and a word of dashes only
    // gives 0.
    const size_t letters = word.size() - std::min(word.find_first_not_of('-'), word.size());
    // A candidate must be strictly nearer than min(letters, 3, max(1, letters / 3) + 1). For
    // "--curv" that is min(4, 3, 2) = 2, so only a distance of 1 or less counts. A one-letter word
    // never gets a suggestion, and neither does an empty one.
    size_t bestDistance = std::min<size_t>({letters, 3, std::max<size_t>(1, letters / 3) + 1});
    for (const std::string& c : candidates) {
        const size_t distance = EditDistance(word, c);
        // The comparison is strict, so on a tie the earlier candidate stays.
        if (distance < bestDistance) {
            bestDistance = distance;
            best = c;
        }
    }
    return best;
}

// The options a command accepts, as typed: its own and, falling through, the main ones.
std::vector<std::string> OptionNames(const CLI::App& app, const CLI::App* command) {
    std::vector<std::string> names;
    // The command's options come first, then the main ones, because fallthrough lets main options
    // follow a command.
    for (const CLI::App* a : {command, &app}) {
        if (!a) continue;
        for (const CLI::Option* option : a->get_options()) {
            for (const std::string& n : option->get_lnames()) names.push_back("--" + n);
            for (const std::string& n : option->get_snames()) names.push_back("-" + n);
        }
    }
    return names;
}

// The message for a command line CLI11 refused: an unknown option or command
// is named as typed, with the nearest real one when there is one.
std::string UsageMessage(const CLI::App& app, const CLI::App* command, const CLI::ParseError& error, int argc,
                         char** argv) {
    // Only leftover arguments are reworded; every other parse error keeps CLI11's message.
    if (!dynamic_cast<const CLI::ExtrasError*>(&error)) return error.what();
    // Leftovers are gathered from the main app and from its commands.
    const std::vector<std::string> extras = app.remaining(true);
    const std::set<std::string> extra(extras.begin(), extras.end());
    std::optional<std::string> firstExtra;
    // Walks argv in order. The first leftover that looks like an option is reported at once; a
    // plain word is reported only when no option-like leftover turns up.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (!extra.count(a)) continue;
        if (a.size() > 1 && a[0] == '-') {
            // A value after '=' is dropped, so "--curv=5" is looked up as "--curv".
            const std::string name = a.substr(0, a.find('='));
            const std::optional<std::string> near = Nearest(name, OptionNames(app, command));
            return "unknown option " + qvhost::EscapeBytes(name) + (near ? "; did you mean " + *near + "?" : "");
        }
        if (!firstExtra) firstExtra = a;
    }
    if (!firstExtra) return error.what();
    // Without a command, a stray word is taken as a mistyped command name and compared with the
    // command names.
    if (!command) {
        std::vector<std::string> commands;
        for (const CLI::App* c : app.get_subcommands({})) commands.push_back(c->get_name());
        const std::optional<std::string> near = Nearest(*firstExtra, commands);
        return "unknown command " + qvhost::EscapeBytes(*firstExtra) + (near ? "; did you mean " + *near + "?" : "");
    }
    // Inside a command, a stray word is an extra positional, so no name is suggested.
    return "unexpected argument " + qvhost::EscapeBytes(*firstExtra);
}

// The help that explains the command line's mistakes.
std::string HelpHint(const CLI::App* command) {
    // For example, " (see qv-gray apply --help)", or " (see qv-gray --help)" without a command.
    return std::string(" (see qv-gray ") + (command ? command->get_name() + " " : "") + "--help)";
}

const CLI::App* UsedCommand(const CLI::App& app) {
    // The first command used, or null when none was given.
    const std::vector<CLI::App*> used = app.get_subcommands();
    return used.empty() ? nullptr : used.front();
}

}  // namespace

int main(int argc, char** argv) {
    qvtool::OccupyClosedStandardStreams();
    // A non-null message stops the program with status 2 before any option is read.
    if (const char* error = qv::CpuFlagsError()) {
        std::cerr << "qv-gray: " << error << "\n";
        return 2;
    }
    // --manual prints the manual page's generated sections (the build makes
    // the page with it): the options as the source's table gives them, no
    // plug-in loaded.
    const bool manual = AsksFor(argc, argv, "--manual");
    // For the manual, the plug-in path is descriptive text, which the --plugin option then shows
    // as its default.
    std::string pluginPath = manual ? std::string("the native plug-in installed with qv-gray") : qvtool::DefaultPluginPath();
    std::optional<qvhost::TableInfo> table;
    if (manual) {
        // The table is filled from the source's parameter table, so the manual's slider help shows
        // defaults and ranges without loading any plug-in.
        table.emplace();
        for (int k = 0; k < qv::kSliderCount; ++k) {
            const qv::Parameter& p = qv::kParameters[k];
            table->sliders.push_back({p.label, p.defaultValue, p.minimum, p.maximum});
        }
    } else if (AsksForHelp(argc, argv)) {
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
    // Fallthrough lets main options such as --plugin come after a command's name.
    app.fallthrough();
    app.set_version_flag("--version", "qv-gray (qv_gray) " QV_VERSION, "print the version and exit");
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
    // The table, when read, puts the plug-in's defaults and ranges into each slider's help.
    AddSliderOptions(*chart, chartSettings, table);
    AddCheckOptions(*chart, chartSettings);
    AddPresetOption(*chart, chartSettings);
    chart->add_option("-o,--output", chartPath, "PNG file to write; - for standard output")->capture_default_str();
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
    apply->add_option("IN", applyOptions.input, "input: a YUV4MPEG2 stream or a PNG file, or - for standard input")
        ->required();
    apply->add_option("OUT", applyOptions.output, "output in the input's format, or - for standard output")
        ->required();
    AddSliderOptions(*apply, applySettings, table);
    AddCheckOptions(*apply, applySettings);
    AddPresetOption(*apply, applySettings);
    // Check mode is offered only by apply.
    apply->add_flag(qvtool::OptionName(qv::kFirstCheckParam + qv::kCheckMode), applySettings.checks[qv::kCheckMode],
                    qv::kParameters[qv::kFirstCheckParam + qv::kCheckMode].help);
    apply->add_option("--matrix", applyMatrix, "PNG: R'G'B' to YCbCr matrix (full range)")
        ->check(CLI::IsMember({"bt601", "bt709"}))
        ->capture_default_str();
    std::string applyKey = "off";
    apply->add_option("--key", applyKey,
                      "PNG and JPEG: write R'G'B'A with the key in alpha: gray (gray pixels transparent), non-gray "
                      "(all but the gray transparent) or off")
        ->check(CLI::IsMember({"off", "gray", "non-gray"}))
        ->capture_default_str();
    // Optional, so that the check that --key-softness needs --key can tell whether it was given.
    std::optional<int32_t> keySoftness;
    AddDecimalOption(*apply, "--key-softness", keySoftness,
                     "with --key: 0 keys in two levels; N lets alpha rise over N chroma steps past the threshold, "
                     "0 .. " + std::to_string(qv::kMaxKeySoftness) + " (default 0)");
    apply->add_option("--range", applyRange, "YUV4MPEG2: sample range; auto reads XCOLORRANGE (limited if absent)")
        ->check(CLI::IsMember({"auto", "limited", "full"}))
        ->capture_default_str();
    std::optional<int32_t> threads;  // read as the sliders are, and checked as they are after parsing
    AddDecimalOption(*apply, "--threads", threads,
                     "threads at work, 1 .. 1024 (default: one per processor, one for small frames); "
                     "1: one frame after the other");
    std::optional<bool> progress;  // the last of --progress and --no-progress given
    // trigger_on_parse runs each callback as its flag is met, so the last of --progress and
    // --no-progress wins.
    apply->add_flag_callback("--progress", [&progress] { progress = true; },
                             "show the progress line on stderr for streams (default: when stderr is a terminal)")
        ->trigger_on_parse();
    apply->add_flag_callback("--no-progress", [&progress] { progress = false; }, "do not show the progress line")
        ->trigger_on_parse();
    apply->footer(
        "YUV4MPEG2 streams go through the plug-in one frame at a time, in order; each frame's\n"
        "conversions are shared among the threads, and with --threads above 1 reading and writing\n"
        "of the frames around it overlap too. Each frame\n"
        "is flushed as soon as it is done; a progress line (frames, frames per second, share of an\n"
        "input file done) goes to stderr when it is a terminal, or as --progress and --no-progress say.\n"
        "Examples:\n"
        "  qv-gray apply photo.png photo-mask.png --mask\n"
        "  qv-gray apply clip.y4m clip-gray.y4m --make-gray --curve 60\n"
        "  ffmpeg -i in.mp4 -pix_fmt yuv444p -f yuv4mpegpipe - | qv-gray apply - - --mask |\n"
        "    ffmpeg -i - -pix_fmt yuv420p -c:v libx264 mask.mp4\n"
        "  ffmpeg -i in.mov -pix_fmt yuv444p10le -strict -1 -f yuv4mpegpipe - | qv-gray apply - out.y4m --gray-black\n"
        "  qv-gray apply small.png small-mask.png --mask --plugin dist/qv_gray.dll\n"
        "  qv-gray apply photo.jpg cutout.png --key non-gray --key-softness 20   (gray kept, the rest transparent)\n"
        "The same filter as a frei0r plug-in in ffmpeg, here the mask (values by position, boxes y/n):\n"
        "  ffmpeg -i in.mp4 -vf \"format=rgba,frei0r=qv_gray:filter_params=0.5|0.5|0.51|y|n|y,format=yuv420p\" mask.mp4\n"
        "ffmpeg's frei0r filter turns the bottom rows black, with any plug-in, when the width is not a\n"
        "multiple of 8: scale or pad to such a width first (-vf \"pad=ceil(iw/8)*8:ih,format=rgba,...\").");

    bool openWebPage = false;
    CLI::App* web = app.add_subcommand("web", "print where the tuning page (for the web browser) is installed");
    web->add_flag("--open", openWebPage, "open the page in the default web browser (xdg-open)");
    web->footer("Examples:\n  qv-gray web\n  qv-gray web --open");

    bool printManual = false;
    // The empty group hides --manual from help and makes WriteManual skip it.
    app.add_flag("--manual", printManual, "print the manual page's option and environment sections (roff)")
        ->group("");
    std::string presets = "\nPresets (--preset NAME, for chart and apply):";
    for (const qv::Preset& p : qv::kPresets) {
        // Pads each name to a 14-character column with at least two spaces: a 4-letter name gets
        // 10 spaces.
        if (!p.keyGray) presets += std::string("\n  ") + p.name + std::string(std::max<size_t>(2, 14 - std::string(p.name).size()), ' ') + p.help;
    }
    app.footer(app.get_footer() + presets);
    for (const EnvironmentVariable& v : kEnvironment) {
        // Each variable adds its own Environment heading and line.
        app.footer(app.get_footer() + "\nEnvironment:\n  " + v.name + "  " + v.help);
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        // Help and version requests print through app.exit, which also returns their exit status.
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        const CLI::App* command = UsedCommand(app);
        std::cerr << "qv-gray: " << UsageMessage(app, command, e, argc, argv) << HelpHint(command) << "\n";
        return 2;
    }
    // The manual is printed after parsing, without opening any plug-in.
    if (printManual) {
        WriteManual(app, std::cout);
        qvtool::FinishStandardOutput();
        return 0;
    }
    try {
        // A command converts to true when it was used on the command line.
        if (*describe) {
            qvtool::Session session = qvtool::OpenSession(pluginPath, {});
            qvtool::Describe(session.plugin->Table(), std::cout);
            qvtool::FinishStandardOutput();
        } else if (*chart) {
            // The chart size must lie in 1..8192.
            if (chartSize < 1 || chartSize > 8192) {
                throw qvtool::UsageError("--size " + std::to_string(chartSize) + " is outside 1..8192");
            }
            qvtool::Session session = qvtool::OpenSession(pluginPath, chartSettings);
            qvtool::RenderChart(session, chartSize, ParseMatrix(matrix), chartPath);
        } else if (*apply) {
            applyOptions.matrix = ParseMatrix(applyMatrix);
            // "auto" leaves the range as ApplyOptions sets it by default.
            if (applyRange == "limited") applyOptions.range = qvtool::Range::kLimited;
            if (applyRange == "full") applyOptions.range = qvtool::Range::kFull;
            // Without --progress or --no-progress, progress is shown only when stderr is a
            // terminal.
            applyOptions.progress = progress.value_or(qvtool::StderrIsTerminal());
            if (threads && (*threads < 1 || *threads > 1024)) {
                throw qvtool::UsageError("--threads " + std::to_string(*threads) + " is outside 1..1024");
            }
            // 0 stands for no --threads given; WriteKeyedPng, for one, then uses DefaultThreads().
            applyOptions.threads = threads.value_or(0);
            if (keySoftness && (*keySoftness < 0 || *keySoftness > qv::kMaxKeySoftness)) {
                throw qvtool::UsageError("--key-softness " + std::to_string(*keySoftness) + " is outside 0.." +
                                         std::to_string(qv::kMaxKeySoftness));
            }
            // The range is checked first, then whether --key-softness comes with a key.
            if (keySoftness && applyKey == "off") throw qvtool::UsageError("--key-softness needs --key gray or non-gray");
            applyOptions.key = applyKey == "gray"       ? qv::AlphaKey::kGray
                               : applyKey == "non-gray" ? qv::AlphaKey::kAllButGray
                                                        : qv::AlphaKey::kNone;
            applyOptions.keySoftness = keySoftness.value_or(0);
            // The session opens only after every option check has passed, so a usage error never
            // loads the plug-in.
            qvtool::Session session = qvtool::OpenSession(pluginPath, applySettings);
            qvtool::Apply(session, applyOptions);
        } else if (*web) {
            qvtool::ShowWebPage(openWebPage, std::cout);
        } else {
            // No command given runs the default job.
            RunDefaultJob(pluginPath, outDir);
        }
    } catch (const qvtool::UsageError& e) {
        std::cerr << "qv-gray: " << e.what() << HelpHint(UsedCommand(app)) << "\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "qv-gray: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
