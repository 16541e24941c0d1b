#include <dlfcn.h>
#include <iconv.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <utility>

#include "host/emulated_host.h"
#include "host/escape.h"
#include "host/isolated_plugin.h"
#include "host/pe_image.h"
#include "host/plugin.h"

namespace qvhost {

namespace {

// The child stops a call that uses up its budget of processor time itself. The
// parent, which can only watch the clock, stops the child when it has not
// answered in three times that (a busy machine) and 5 s more.
uint64_t Patience(uint64_t budgetMicroseconds) { return 3 * budgetMicroseconds + 5'000'000; }

// Loading makes two calls into the plug-in: its entry point (a library's
// constructors) and GetFilterTable; a native one also reads the table apart.
IsolationLimits Limits() {
    return {Patience(3 * kCallBudgetMicroseconds), [](uint64_t pixels) { return Patience(FrameCallBudget(pixels)); },
            Patience(kCallBudgetMicroseconds)};
}

std::unique_ptr<Plugin> LoadHere(const std::string& path, PluginFileKind kind,
                                 const std::function<void(const std::string&)>& beforeCall) {
    if (kind == PluginFileKind::kElf) return LoadNativePlugin(path, {beforeCall, true});
#if QV_HAVE_EMULATOR
    ModuleOptions options;
    options.beforeCall = beforeCall;
    return LoadEmulatedHost(path, options);
#else
    (void)beforeCall;
    ParsePeFile(path);  // a damaged file says what is wrong with it first
    throw std::runtime_error("cannot load " + path + ": this build runs no Windows DLLs (built without the emulated CPU)");
#endif
}

// The same file, by device and inode, however it is named.
bool IsSameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return !a.empty() && !b.empty() && stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

#if QV_HAVE_EMULATOR
// The emulated host's shared object: a path configured at build time, relative
// to the program's folder as the plug-in's is (the build tree mirrors the
// installed layout, and the test programs' folder lies as deep as bin).
std::string EmulatedHostPath() {
    const std::filesystem::path configured = QV_EMULATOR_FROM_BINDIR;
    if (configured.is_absolute()) return configured.string();
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) throw std::runtime_error("cannot find the emulated CPU's host: this program's own path is unknown");
    return (exe.parent_path() / configured).lexically_normal().string();
}
#endif

}  // namespace

#if QV_HAVE_EMULATOR
std::unique_ptr<Plugin> LoadEmulatedHost(const std::string& path, const ModuleOptions& options) {
    static const auto entry = []() -> std::pair<EmulatedHostEntry, std::string> {
        const std::string host = EmulatedHostPath();
        void* handle = dlopen(host.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) return {nullptr, dlerror()};
        auto* found = reinterpret_cast<EmulatedHostEntry>(dlsym(handle, kEmulatedHostEntry));
        if (!found) return {nullptr, host + " lacks " + kEmulatedHostEntry};
        return {found, {}};
    }();
    if (!entry.first) throw std::runtime_error("cannot run " + path + " in the emulated CPU: " + entry.second);
    std::string error;
    Plugin* plugin = entry.first(path, options, error);
    if (!plugin) throw std::runtime_error(error);
    return std::unique_ptr<Plugin>(plugin);
}
#endif

PluginFileKind JudgePluginFile(const std::string& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) throw std::runtime_error(path + ": is a folder, not a plug-in");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open plug-in " + path + ": " + std::strerror(errno));
    char head[8] = {};
    in.read(head, sizeof head);
    const auto got = static_cast<size_t>(in.gcount());
    if (got >= 2 && head[0] == 'M' && head[1] == 'Z') return PluginFileKind::kWindowsDll;
    if (got >= 4 && std::memcmp(head, "\x7f" "ELF", 4) == 0) return PluginFileKind::kElf;
    if (got == 0) throw std::runtime_error(path + ": is empty, not a plug-in");
    throw std::runtime_error(path + ": is neither a Windows DLL (PE, starting with MZ) nor an ELF shared library; it starts with " +
                             EscapeBytes(std::string_view(head, got)));
}

std::unique_ptr<Plugin> LoadPlugin(const std::string& path, const std::string& trustedPath) {
    const PluginFileKind kind = JudgePluginFile(path);
    if (kind == PluginFileKind::kElf && IsSameFile(path, trustedPath)) return LoadNativePlugin(path);
#if !QV_HAVE_EMULATOR
    if (kind == PluginFileKind::kWindowsDll) return LoadHere(path, kind, {});  // says that this build runs no DLLs
#endif
    return LoadIsolatedPlugin(
        path, [path, kind](const auto& beforeCall) { return LoadHere(path, kind, beforeCall); }, Limits());
}

std::optional<TableInfo> ReadTableIsolated(const std::string& path, uint64_t timeoutMicroseconds) {
    try {
        const PluginFileKind kind = JudgePluginFile(path);
        const auto plugin = LoadIsolatedPlugin(
            path, [path, kind](const auto& beforeCall) { return LoadHere(path, kind, beforeCall); },
            {timeoutMicroseconds, FrameCallBudget, kCallBudgetMicroseconds});
        return plugin->Table();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string Cp932ToUtf8(const std::string& bytes) {
    iconv_t cd = iconv_open("UTF-8", "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("no CP932 converter on this system");
    std::string out(bytes.size() * 3 + 4, '\0');
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char* dst = out.data();
    size_t outLeft = out.size();
    const size_t rc = iconv(cd, &in, &inLeft, &dst, &outLeft);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1)) throw std::runtime_error("text is not valid CP932");
    out.resize(out.size() - outLeft);
    return out;
}

}  // namespace qvhost
