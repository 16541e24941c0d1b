/*
 * Loads a native ELF plug-in into this process and serves the Plugin calls on it. CheckElfFile
 * first checks the file's header and segments. NativePlugin then opens the library with dlopen,
 * calls GetFilterTable and copies the table into a TableInfo, unloading the library again if any
 * step fails. Every call into the plug-in's code, loading and unloading included, runs inside a
 * CallGuard. Each frame goes to the table's callback through a copy of the table that carries the
 * current slider and check values.
 */
#include <dlfcn.h>
#include <elf.h>
#include <sys/time.h>

#include <bit>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "host/emulated_module.h"
#include "host/escape.h"
#include "host/plugin.h"

namespace qvhost {
namespace {

using GetFilterTableFn = FilterTable* (*)();

std::vector<uint64_t> Words(const FilterTable* table) {
    const auto* words = reinterpret_cast<const uintptr_t*>(table);
    return std::vector<uint64_t>(words, words + qv::kFilterTableWords);
}

TableInfo ReadTable(const FilterTable* t) {
    // Counts outside 0..kMaxControls are refused before any label or value array is indexed, so a
    // garbage count cannot drive the loops below far past the arrays; the arrays are still read
    // through the plug-in's own pointers.
    if (t->sliderCount < 0 || t->sliderCount > intptr_t{kMaxControls} || t->checkCount < 0 ||
        t->checkCount > intptr_t{kMaxControls}) {
        throw std::runtime_error("implausible slider or check box count in its table");
    }
    TableInfo info;
    info.words = Words(t);
    info.name = t->name ? t->name : "";
    info.information = t->information ? t->information : "";
    for (intptr_t i = 0; i < t->sliderCount; ++i) {
        info.sliders.push_back({t->sliderLabels[i], t->sliderDefaults[i], t->sliderMinimums[i], t->sliderMaximums[i]});
    }
    for (intptr_t i = 0; i < t->checkCount; ++i) {
        info.checks.push_back({t->checkLabels[i], t->checkDefaults[i]});
    }
    return info;
}

// Announces a call into the plug-in's code and, when budgets are on, gives it
// that much processor time: ITIMER_PROF's signal, SIGPROF, ends the process
// (its default action), which the parent reports as a spent budget.
class CallGuard {
public:
    CallGuard(const NativeOptions& options, const std::string& call, uint64_t budgetMicroseconds)
        : armed_(options.cpuBudgets) {
        if (options.beforeCall) options.beforeCall(call);
        if (armed_) Set(budgetMicroseconds);
    }
    ~CallGuard() {
        // A zero time disarms the timer, so processor time spent after the call, in the host's own
        // code, is not charged to the plug-in.
        if (armed_) Set(0);
    }
    CallGuard(const CallGuard&) = delete;
    CallGuard& operator=(const CallGuard&) = delete;

private:
    static void Set(uint64_t microseconds) {
        // it_interval stays zero, so the timer fires at most once; for example, 2'500'000 µs
        // becomes 2 s and 500'000 µs.
        itimerval timer{};
        timer.it_value.tv_sec = static_cast<time_t>(microseconds / 1'000'000);
        timer.it_value.tv_usec = static_cast<suseconds_t>(microseconds % 1'000'000);
        setitimer(ITIMER_PROF, &timer, nullptr);
    }
    bool armed_;
};

class NativePlugin final : public Plugin {
public:
    // Each failure after dlopen succeeds calls Unload itself, because the destructor does not run
    // for an object whose constructor throws.
    NativePlugin(const std::string& path, NativeOptions options) : options_(std::move(options)) {
        CheckElfFile(path);
        // A name without a slash would send dlopen searching the library path.
        const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
        {
            const CallGuard guard(options_, "loading (the library's constructors)", kCallBudgetMicroseconds);
            // RTLD_NOW resolves every symbol inside this guarded call, so a missing symbol fails
            // here and not in a later call; RTLD_LOCAL keeps the plug-in's symbols from serving
            // other libraries.
            handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        }
        if (!handle_) throw std::runtime_error("cannot load plug-in " + path + ": " + dlerror());
        getFilterTable_ = reinterpret_cast<GetFilterTableFn>(dlsym(handle_, "GetFilterTable"));
        if (!getFilterTable_) {
            Unload();
            throw std::runtime_error("plug-in " + path + " does not export GetFilterTable");
        }
        {
            const CallGuard guard(options_, "GetFilterTable", kCallBudgetMicroseconds);
            table_ = getFilterTable_();
        }
        if (!table_ || !table_->processFrame) {
            Unload();
            throw std::runtime_error("plug-in " + path + " has no callback in its table");
        }
        // The table's pointers lead into memory the plug-in chose: wild ones fault here.
        const CallGuard guard(options_, "reading the table GetFilterTable returned", kCallBudgetMicroseconds);
        try {
            info_ = ReadTable(table_);
        } catch (const std::runtime_error& e) {
            Unload();
            throw std::runtime_error("plug-in " + path + ": " + e.what());
        }
    }
    ~NativePlugin() override { Unload(); }

    // GetFilterTable is called again each time rather than returning table_, so the address is
    // whatever the plug-in gives now.
    uint64_t TableAddress() override {
        const CallGuard guard(options_, "GetFilterTable", kCallBudgetMicroseconds);
        return reinterpret_cast<uintptr_t>(getFilterTable_());
    }
    const TableInfo& Table() const override { return info_; }
    std::string Kind() const override { return "native"; }

    int32_t CallFrameCallback(const int32_t* sliders, const int32_t* checks, const FrameView& frame) override {
        // The plug-in gets a copy of its table whose sliderValues and checkValues point at the
        // caller's arrays; the table in the plug-in's memory is not written, and the copy lives
        // only for this call.
        FilterTable record = *table_;
        record.sliderValues = sliders;
        record.checkValues = checks;
        FrameInfo info{};
        info.pixels = frame.buffer;
        info.width = frame.width;
        info.height = frame.height;
        info.pitch = frame.pitch;
        const CallGuard guard(options_, "ProcessFrame", FrameCallBudget(frame.bufferPixels));
        return table_->processFrame(&record, &info);
    }

private:
    void Unload() {
        const CallGuard guard(options_, "unloading (the library's destructors)", kCallBudgetMicroseconds);
        dlclose(handle_);
    }

    NativeOptions options_;
    void* handle_ = nullptr;
    GetFilterTableFn getFilterTable_ = nullptr;
    const FilterTable* table_ = nullptr;
    TableInfo info_;
};

}  // namespace

// Checks only what dlopen will map: a 64-bit ELF header in this machine's byte order, a program
// header table inside the file, and each segment's file bytes inside the file. Each failure throws
// a runtime_error that names the path.
void CheckElfFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open plug-in " + path + ": " + std::strerror(errno));
    in.seekg(0, std::ios::end);
    const uint64_t size = static_cast<uint64_t>(in.tellg());
    in.seekg(0);
    const auto fail = [&](const std::string& what) { throw std::runtime_error(path + ": " + what); };
    const auto damaged = [&](const std::string& what) {
        fail("damaged or cut short ELF file: " + what + ", but the file has " + Hex(size) + " bytes");
    };
    Elf64_Ehdr header{};
    if (!in.read(reinterpret_cast<char*>(&header), EI_NIDENT) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
        fail("not an ELF file");
    }
    if (header.e_ident[EI_CLASS] != ELFCLASS64) fail("is not a 64-bit ELF file; this host loads 64-bit libraries");
    // (its header is read as this machine's words below)
    constexpr unsigned char kOwnData = std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;
    if (header.e_ident[EI_DATA] != kOwnData) {
        fail(kOwnData == ELFDATA2LSB ? "is not a little-endian ELF file" : "is not a big-endian ELF file");
    }
    // The size of the full header is checked only after the identity checks, so a short file that
    // is not a matching ELF gets that message instead of "damaged".
    if (size < sizeof header) damaged("the ELF header needs " + Hex(sizeof header) + " bytes");
    in.seekg(0);
    in.read(reinterpret_cast<char*>(&header), sizeof header);
    if (header.e_phnum == 0) fail("ELF file has no program headers");
    if (header.e_phentsize != sizeof(Elf64_Phdr)) fail("ELF program headers of " + std::to_string(header.e_phentsize) + " bytes");
    const uint64_t tableEnd = header.e_phoff + uint64_t{header.e_phnum} * sizeof(Elf64_Phdr);
    if (header.e_phoff > size || tableEnd > size) damaged("the program headers end at " + Hex(tableEnd));
    in.seekg(static_cast<std::streamoff>(header.e_phoff));
    for (uint16_t i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr ph{};
        if (!in.read(reinterpret_cast<char*>(&ph), sizeof ph)) fail("cannot read its program headers");
        // A segment with no file bytes needs nothing. The test below compares p_filesz with the
        // room left after p_offset, so the sum cannot wrap. Example: a file of 0x1000 bytes with
        // offset 0xF00 and p_filesz 0x200 leaves 0x100 bytes of room and fails.
        if (ph.p_filesz == 0) continue;
        // The loader maps these bytes; a page of them beyond the end of the file would be a bus error.
        if (ph.p_offset > size || ph.p_filesz > size - ph.p_offset) {
            damaged("segment " + std::to_string(i) + " (type " + Hex(ph.p_type) + ") needs bytes up to " +
                    Hex(ph.p_offset + ph.p_filesz));
        }
    }
}

std::unique_ptr<Plugin> LoadNativePlugin(const std::string& path, NativeOptions options) {
    return std::make_unique<NativePlugin>(path, std::move(options));
}

}  // namespace qvhost
