/*
 * Loads a 32-bit Windows DLL into a Unicorn x86 emulator and runs its functions on demand. The
 * constructor picks a load base, maps fixed regions (trap page, stack, record page, image), and
 * points each import at a stub on the trap page that executes int 0x80. OnInterrupt turns that
 * interrupt into a call to a host function, then applies section protections and calls the entry
 * point. Call builds a fresh stack that returns to a hlt sentinel, seeds registers with markers,
 * and runs under a Watchdog that stops the engine when the thread's processor time budget is
 * spent. The hooks record the first fault in Cpu::fault, which Call turns into an exception;
 * FrameArea and ShareFrameArea manage a data area at kFrameBase.
 */
#include "host/emulated_module.h"

#include <pthread.h>
#include <time.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "host/escape.h"

namespace qvhost {
namespace {

constexpr uint32_t kPage = 0x1000;
// Trap page layout: slot 0 at kTrapBase is the return sentinel, and import stubs take the 16-byte
// slots 1, 2 and so on after it.
constexpr uint32_t kTrapBase = 0x00010000;
constexpr uint32_t kTrapSize = 0x00010000;
constexpr uint32_t kStubSize = 16;
constexpr uint32_t kReturnSentinel = kTrapBase;  // holds hlt; a call ends when it returns here
// Guest layout: stack 0x100000 to 0x1FFFFF, one record page at 0x300000, fixed-base images between
// kImageLow and kFrameBase, frames from kFrameBase upward.
constexpr uint32_t kStackBase = 0x00100000;
constexpr uint32_t kStackSize = 0x00100000;
constexpr uint32_t kRecordBase = 0x00300000;
constexpr uint32_t kImageLow = 0x00400000;
constexpr uint32_t kFrameBase = 0x40000000;
// A size limit in bytes, compared with frame capacities and sizes, not with addresses.
constexpr uint64_t kFrameLimit = 0x80000000;
constexpr uint32_t kFrameGranule = 0x10000;
constexpr uint8_t kTrapVector = 0x80;
// Host functions move guest memory through a buffer of this size, whatever the guest asks for.
constexpr uint32_t kCopyPiece = 0x10000;
// An error names at most this many unbound imports and only counts the rest.
constexpr size_t kMissingImportsShown = 8;

// Marker values the callee-saved registers hold on entry.
constexpr uint32_t kMarkEbx = 0xB0B0B0B0, kMarkEsi = 0x51515151, kMarkEdi = 0xD1D1D1D1, kMarkEbp = 0xEBEBEBEB;
// EFLAGS bit 10. Call treats a return with this flag set as breaking the calling convention.
constexpr uint32_t kDirectionFlag = 1u << 10;
constexpr uint32_t kMxcsrControlBits = 0xFFC0;  // DAZ, masks, rounding, FTZ

// Rounds v up to a multiple of to, for example RoundUp(0x1234, 0x1000) = 0x2000; zero stays zero.
uint64_t RoundUp(uint64_t v, uint64_t to) { return (v + to - 1) / to * to; }

// "2.5 s", "50 ms"
std::string Seconds(uint64_t microseconds) {
    // Below one second the result is whole milliseconds, truncated (999999 gives "999 ms").
    // Otherwise it is seconds with one truncated decimal, dropped when zero (3040000 gives "3 s").
    if (microseconds < 1000000) return std::to_string(microseconds / 1000) + " ms";
    std::string s = std::to_string(microseconds / 1000000);
    const uint64_t tenths = microseconds % 1000000 / 100000;
    if (tenths) s += "." + std::to_string(tenths);
    return s + " s";
}

std::string Lower(std::string s) {
    // Each char is passed to tolower as an unsigned char, so bytes above 0x7F do not hit undefined
    // behaviour. FindHostFunction uses this to match DLL names regardless of case.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

class Cpu;

// A function of the host's own that an import is bound to.
struct HostFunction {
    const char* dll;  // lower case
    const char* name;
    // OnInterrupt reads this many 32-bit stack words as arguments, into a buffer of eight.
    uint32_t argumentCount;
    // A stdcall stub pops 4 * argumentCount bytes on return; a cdecl stub leaves them for the
    // caller.
    bool stdcall;  // otherwise cdecl
    // Whatever run returns goes to EAX. A throw from run becomes the call's fault and stops
    // emulation.
    uint32_t (*run)(Cpu& cpu, const uint32_t* args);
};

// The emulated CPU and its memory.
class Cpu {
public:
    // Opens a 32-bit x86 engine and throws if Unicorn cannot.
    Cpu() {
        Check(uc_open(UC_ARCH_X86, UC_MODE_32, &uc_), "starting the emulated CPU");
    }
    ~Cpu() {
        if (uc_) uc_close(uc_);
    }
    // Copying is deleted because two copies would close the same engine twice.
    Cpu(const Cpu&) = delete;
    Cpu& operator=(const Cpu&) = delete;

    uc_engine* Engine() const { return uc_; }

    void Check(uc_err err, const std::string& what) const {
        if (err != UC_ERR_OK) throw std::runtime_error("emulator: " + what + ": " + uc_strerror(err));
    }
    void Map(uint64_t address, uint64_t size, uint32_t perms) {
        Check(uc_mem_map(uc_, address, size, perms), "mapping " + Hex(address, 8));
    }
    // A zero size returns an empty vector without touching the engine.
    std::vector<uint8_t> Read(uint32_t address, size_t size) const {
        std::vector<uint8_t> out(size);
        if (size && uc_mem_read(uc_, address, out.data(), size) != UC_ERR_OK) {
            throw std::runtime_error("emulator: cannot read " + std::to_string(size) + " bytes at " + Hex(address, 8));
        }
        return out;
    }
    uint32_t ReadWordAt(uint32_t address) const {
        const std::vector<uint8_t> b = Read(address, 4);
        // The top byte is widened to uint32_t before the 24-bit shift, so a byte of 0x80 or more
        // does not overflow int. The bytes are assembled little-endian.
        return static_cast<uint32_t>(b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24);
    }
    void Write(uint32_t address, const void* data, size_t size) {
        if (size && uc_mem_write(uc_, address, data, size) != UC_ERR_OK) {
            throw std::runtime_error("emulator: cannot write " + std::to_string(size) + " bytes at " + Hex(address, 8));
        }
    }
    // Throws unless [address, address + size) is mapped with every permission in perms,
    // as the guest itself would need to access it.
    void CheckGuestRange(uint32_t address, uint32_t size, uint32_t perms, const char* what) const {
        // An empty range passes even at an unmapped address.
        if (size == 0) return;
        // The end is computed in 64 bits, so 0xFFFFFFF0 + 0x20 is caught instead of wrapping to
        // 0x10.
        const uint64_t end = uint64_t{address} + size;
        const std::string range = std::string(what) + " " + Hex(address, 8) + " + " + std::to_string(size) + " bytes";
        if (end > 0x100000000ull) throw std::runtime_error(range + " runs past the end of the address space");
        uc_mem_region* regions = nullptr;
        uint32_t count = 0;
        Check(uc_mem_regions(uc_, &regions, &count), "listing memory");
        uint64_t at = address;
        bool allowed = true;
        // Region ends are inclusive. For example, 0x1000 + 0x3000 bytes over regions [0x1000,
        // 0x1FFF] and [0x2000, 0x4FFF] moves at to 0x2000 and then to 0x5000, which reaches the
        // end. A gap leaves at stuck, which produces the "not mapped" error.
        for (uint32_t i = 0; i < count && at < end; ++i) {  // regions come sorted by address
            if (regions[i].begin <= at && at <= regions[i].end) {
                if ((regions[i].perms & perms) != perms) {
                    allowed = false;
                    break;
                }
                at = regions[i].end + 1;
            }
        }
        // The region list is freed before either throw below.
        uc_free(regions);
        if (!allowed) throw std::runtime_error(range + " is not " + (perms & UC_PROT_WRITE ? "writable" : "readable"));
        if (at < end) throw std::runtime_error(range + " is not mapped (from " + Hex(at, 8) + ")");
    }
    // The value is read through a 64-bit variable and cut to its low 32 bits.
    uint32_t Reg(int reg) const {
        uint64_t v = 0;  // wide enough for every register read here
        Check(uc_reg_read(uc_, reg, &v), "reading a register");
        return static_cast<uint32_t>(v);
    }
    void SetReg(int reg, uint32_t value) {
        uint64_t v = value;
        Check(uc_reg_write(uc_, reg, &v), "writing a register");
    }

    // The first fault seen while running; empty when none.
    std::string fault;

private:
    uc_engine* uc_ = nullptr;
};

// memcpy and memmove alike: overlapping ranges are copied as memmove does.
uint32_t HostMemmove(Cpu& cpu, const uint32_t* a) {
    // The arguments are cdecl: a[0] destination, a[1] source, a[2] count. The function returns the
    // destination, as the C functions do.
    const uint32_t dst = a[0], src = a[1], n = a[2];
    // Both ranges are checked before any byte moves, so a bad range throws with guest memory
    // untouched.
    cpu.CheckGuestRange(src, n, UC_PROT_READ, "source");
    cpu.CheckGuestRange(dst, n, UC_PROT_WRITE, "destination");
    uint8_t piece[kCopyPiece];
    // When the destination starts inside the source, pieces are copied from the end. For example,
    // src 0x1000, dst 0x1010, n 0x20000 copies offset 0x10000 first, then offset 0, so no source
    // byte is overwritten before it is read.
    const bool backwards = dst > src && dst - src < n;
    for (uint32_t done = 0; done < n;) {
        const uint32_t size = std::min(n - done, kCopyPiece);
        const uint32_t offset = backwards ? n - done - size : done;
        if (uc_mem_read(cpu.Engine(), src + offset, piece, size) != UC_ERR_OK ||
            uc_mem_write(cpu.Engine(), dst + offset, piece, size) != UC_ERR_OK) {
            throw std::runtime_error("cannot copy at " + Hex(src + offset, 8));
        }
        done += size;
    }
    return dst;
}

uint32_t HostMemset(Cpu& cpu, const uint32_t* a) {
    // Only the low byte of a[1] is used as the fill value.
    const uint32_t dst = a[0], n = a[2];
    cpu.CheckGuestRange(dst, n, UC_PROT_WRITE, "destination");
    uint8_t piece[kCopyPiece];
    // Only as much of the buffer as any single write uses is filled.
    std::memset(piece, static_cast<uint8_t>(a[1]), std::min(n, kCopyPiece));
    for (uint32_t done = 0; done < n;) {
        const uint32_t size = std::min(n - done, kCopyPiece);
        if (uc_mem_write(cpu.Engine(), dst + done, piece, size) != UC_ERR_OK) {
            throw std::runtime_error("cannot fill at " + Hex(dst + done, 8));
        }
        done += size;
    }
    return dst;
}

// The imports this host provides: the C runtime functions a compiler may emit
// calls to on its own. Everything else a plug-in imports is refused.
const HostFunction kHostFunctions[] = {
    {"msvcrt.dll", "memcpy", 3, false, HostMemmove},
    {"msvcrt.dll", "memmove", 3, false, HostMemmove},
    {"msvcrt.dll", "memset", 3, false, HostMemset},
};

const HostFunction* FindHostFunction(const PeImport& imp) {
    // Imports by ordinal alone never match. The DLL name is compared in lower case, the function
    // name exactly.
    if (imp.name.empty()) return nullptr;
    for (const HostFunction& f : kHostFunctions) {
        if (Lower(imp.dll) == f.dll && imp.name == f.name) return &f;
    }
    return nullptr;
}

uint32_t SectionProtection(uint32_t characteristics) {
    uint32_t perms = 0;
    if (characteristics & kPeSectionRead) perms |= UC_PROT_READ;
    if (characteristics & kPeSectionWrite) perms |= UC_PROT_WRITE;
    // An executable section is always made readable too, whatever its read flag. A section with no
    // flags gets no access at all.
    if (characteristics & kPeSectionExecute) perms |= UC_PROT_EXEC | UC_PROT_READ;
    return perms;
}

std::string AccessName(uc_mem_type type) {
    // Turns Unicorn's invalid-access kinds into text for fault messages; any other kind gets a
    // generic phrase.
    switch (type) {
        case UC_MEM_READ_UNMAPPED: return "read of unmapped memory";
        case UC_MEM_WRITE_UNMAPPED: return "write to unmapped memory";
        case UC_MEM_FETCH_UNMAPPED: return "jump to unmapped memory";
        case UC_MEM_WRITE_PROT: return "write to read-only memory";
        case UC_MEM_READ_PROT: return "read of unreadable memory";
        case UC_MEM_FETCH_PROT: return "jump to non-executable memory";
        default: return "invalid memory access";
    }
}

// Stops an emulated call that has used up its budget of processor time (the
// time the calling thread spends running, not waiting for a processor: on a
// busy machine a call may take longer on the clock). One thread per CPU,
// started with the first call, asleep while no call runs.
class Watchdog {
public:
    // The engine is borrowed, not owned. The thread starts only at the first Arm.
    explicit Watchdog(uc_engine* uc) : uc_(uc) {}
    // Sets quit under the lock, wakes the thread and joins it. This must finish before the engine
    // closes.
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        wake_.notify_one();
        if (thread_.joinable()) thread_.join();
    }

    // Called on the thread that runs the call.
    void Arm(uint64_t microseconds) {
        clockid_t clock;
        // When the thread's processor clock is unavailable, the budget is measured on the
        // monotonic clock instead.
        if (pthread_getcpuclockid(pthread_self(), &clock) != 0) clock = CLOCK_MONOTONIC;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
            clock_ = clock;
            start_ = Now(clock);
            budget_ = std::chrono::microseconds(microseconds);
            running_ = true;
            expired_ = false;
            // The call counter lets a waiting Run notice a new Arm even if it never saw running_
            // go false in between. Run then recomputes the time left from the new start.
            ++call_;
        }
        wake_.notify_one();
    }
    // Ends the watch over the current call; true when it ran out of time and was stopped.
    bool Disarm() {
        // Taking the lock means that once Disarm returns, Run can no longer mark this call expired
        // or stop it.
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
        return expired_;
    }

private:
    // Reads the given clock as nanoseconds since that clock's origin.
    static std::chrono::nanoseconds Now(clockid_t clock) {
        timespec t{};
        clock_gettime(clock, &t);
        return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
    }

    void Run() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!quit_) {
            if (!running_) {
                // With no call running, the thread sleeps with no timeout until Arm or the
                // destructor wakes it.
                wake_.wait(lock);
                continue;
            }
            // The call cannot use up what is left of its budget sooner than that much time from now.
            const auto left = budget_ - (Now(clock_) - start_);
            if (left <= std::chrono::nanoseconds::zero()) {
                // Still under the lock: the call has not been disarmed, so the emulator is (or was just) running it.
                expired_ = true;
                running_ = false;
                // Stopping makes uc_emu_start return with EIP short of the sentinel, which Call
                // reports as a timeout.
                uc_emu_stop(uc_);
                continue;
            }
            const uint64_t call = call_;
            // Sleeps at most the time left, then re-checks. For example, a 2 s budget with 0.5 s
            // used sleeps 1.5 s, and wakes early on quit, on Disarm or on a new call.
            wake_.wait_for(lock, left, [&] { return quit_ || !running_ || call_ != call; });
        }
    }

    uc_engine* uc_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread thread_;
    clockid_t clock_ = CLOCK_MONOTONIC;
    // start_ is the clock reading taken at Arm; budget_ is that call's allowance.
    std::chrono::nanoseconds start_{}, budget_{};
    // Counts Arm calls.
    uint64_t call_ = 0;
    bool running_ = false, expired_ = false, quit_ = false;
};

}  // namespace

struct EmulatedModule::State {
    Cpu cpu;
    PeImage pe;
    // The guest address the image is loaded at.
    uint32_t base = 0;
    FloatingPointState fp;
    // Called with the callee's name, or its address in hex, just before each emulated call.
    std::function<void(const std::string&)> beforeCall;
    // Applies only to entry point calls; Call's short overload uses kCallBudgetMicroseconds.
    uint64_t entryPointBudget = kCallBudgetMicroseconds;
    std::vector<const HostFunction*> stubs;  // stub i + 1 of the trap page
    // One "dll!name" or "dll!#ordinal" label per import, in import order.
    std::vector<std::string> bound;
    EmulatedCall attach;
    // Set from options.callEntryPoint; the destructor uses it to decide on the detach call.
    bool attached = false;
    // Bytes mapped at kFrameBase; zero when nothing is mapped there.
    uint64_t frameCapacity = 0;
    const uint8_t* sharedFrames = nullptr;  // host memory mapped as the frame area, or none
    uc_hook hooks[2] = {};
    Watchdog watchdog{cpu.Engine()};  // declared after cpu: stopped before the CPU closes

    // Keeps only the first fault, so the message names the access that failed first. Returning
    // false makes Unicorn end emulation with an error.
    static bool OnInvalidMemory(uc_engine* uc, uc_mem_type type, uint64_t address, int size, int64_t, void* user) {
        auto* self = static_cast<State*>(user);
        uint64_t eip = 0;
        uc_reg_read(uc, UC_X86_REG_EIP, &eip);
        if (self->cpu.fault.empty()) {
            self->cpu.fault = AccessName(type) + " (" + std::to_string(size) + " bytes at " + Hex(address, 8) +
                              ") by the instruction at " + self->Where(static_cast<uint32_t>(eip));
        }
        return false;
    }

    static void OnInterrupt(uc_engine* uc, uint32_t vector, void* user) {
        auto* self = static_cast<State*>(user);
        const uint32_t eip = self->cpu.Reg(UC_X86_REG_EIP);
        // After int 0x80, EIP points just past the two-byte instruction, so the stub starts two
        // bytes earlier.
        const uint32_t stub = eip - 2;  // int imm8 is two bytes
        const uint32_t index = (stub - kTrapBase) / kStubSize;
        // Only int 0x80 at the start of slots 1 to stubs.size() is a host call. For example,
        // kTrapBase + 0x20 is slot 2 and runs stubs[1]. Slot 0 and anything else count as a fault.
        if (vector != kTrapVector || stub < kTrapBase + kStubSize || (stub - kTrapBase) % kStubSize != 0 ||
            index > self->stubs.size()) {
            if (self->cpu.fault.empty()) {
                self->cpu.fault = "interrupt " + std::to_string(vector) + " at " + self->Where(stub);
            }
            uc_emu_stop(uc);
            return;
        }
        const HostFunction& f = *self->stubs[index - 1];
        // The caller's return address is at esp, so the arguments start at esp + 4.
        const uint32_t esp = self->cpu.Reg(UC_X86_REG_ESP);  // at the caller's return address
        try {
            uint32_t args[8] = {};
            for (uint32_t i = 0; i < f.argumentCount; ++i) args[i] = self->cpu.ReadWordAt(esp + 4 + 4 * i);
            // Once the hook returns, emulation continues at the stub's ret, which returns to the
            // guest with this EAX.
            self->cpu.SetReg(UC_X86_REG_EAX, f.run(self->cpu, args));
        } catch (const std::exception& e) {
            // Failures reading arguments and throws from the host function both become the fault.
            if (self->cpu.fault.empty()) self->cpu.fault = std::string(f.name) + " in the host: " + e.what();
            uc_emu_stop(uc);
        }
    }

    // An address as "0x... (image+0x...)" when it lies in the image.
    std::string Where(uint32_t address) const {
        // The check is written as a subtraction so that base + sizeOfImage cannot overflow.
        if (address >= base && address - base < pe.sizeOfImage) {
            return Hex(address, 8) + " (" + pe.path + " + " + Hex(address - base, 8) + ")";
        }
        return Hex(address, 8);
    }
};

// Both path overloads parse the file and delegate to the PeImage constructor.
EmulatedModule::EmulatedModule(const std::string& path, FloatingPointState fp)
    : EmulatedModule(ParsePeFile(path), ModuleOptions::With(fp)) {}

EmulatedModule::EmulatedModule(const std::string& path, ModuleOptions options)
    : EmulatedModule(ParsePeFile(path), std::move(options)) {}

// Options are stored before anything can throw. Every failure below throws, and the State is
// released with the engine.
EmulatedModule::EmulatedModule(PeImage parsed, ModuleOptions options) : state_(std::make_unique<State>()) {
    State& st = *state_;
    Cpu& cpu = st.cpu;
    st.fp = options.fp;
    st.beforeCall = std::move(options.beforeCall);
    st.entryPointBudget = options.entryPointBudgetMicroseconds;
    st.pe = std::move(parsed);
    const PeImage& pe = st.pe;
    const std::string& path = pe.path;
    // Only DLLs are accepted, and an image with any TLS callback is refused.
    if (!pe.IsDll()) throw std::runtime_error(path + ": is not a DLL");
    if (pe.tlsCallbackCount != 0) {
        throw std::runtime_error(path + ": has TLS callbacks, which a plug-in should not need");
    }

    // Relocatable images go elsewhere than they asked, so that the relocations are put to use.
    const bool relocatable = !pe.relocations.empty() && (pe.characteristics & 0x0001) == 0;
    // Bit 0x0001 of the file characteristics is the PE flag for stripped relocations. A
    // relocatable image never lands at its preferred base: 0x10000000 moves to 0x20000000, and any
    // other base moves to 0x10000000.
    if (relocatable) {
        st.base = pe.imageBase == 0x10000000 ? 0x20000000 : 0x10000000;
    } else {
        st.base = pe.imageBase;
        // A fixed image needs a 64 KiB aligned base of at least kImageLow and must end at or below
        // kFrameBase. For example, base 0x3FFF0000 with 0x20000 bytes ends at 0x40010000 and is
        // refused.
        if (st.base % 0x10000 != 0 || st.base < kImageLow || uint64_t{st.base} + pe.sizeOfImage > kFrameBase) {
            throw std::runtime_error(path + ": cannot be relocated and its base " + Hex(st.base, 8) +
                                     " collides with the host's memory");
        }
    }
    const uint64_t imageSpan = RoundUp(pe.sizeOfImage, kPage);

    uc_engine* uc = cpu.Engine();
    // Begin 1 and end 0 make Unicorn apply the hook to every address.
    cpu.Check(uc_hook_add(uc, &st.hooks[0], UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(&State::OnInvalidMemory),
                          &st, 1, 0),
              "adding the memory hook");
    cpu.Check(uc_hook_add(uc, &st.hooks[1], UC_HOOK_INTR, reinterpret_cast<void*>(&State::OnInterrupt), &st, 1, 0),
              "adding the interrupt hook");
    cpu.Map(kTrapBase, kTrapSize, UC_PROT_READ | UC_PROT_EXEC);
    cpu.Map(kStackBase, kStackSize, UC_PROT_READ | UC_PROT_WRITE);
    cpu.Map(kRecordBase, kPage, UC_PROT_READ | UC_PROT_WRITE);
    // The image is mapped with all access at first so it can be written; the section protections
    // below tighten it.
    cpu.Map(st.base, imageSpan, UC_PROT_ALL);

    // Bind every import to a stub: int 0x80, then the return its convention needs.
    std::vector<uint8_t> image = pe.Map(st.base);
    // Filling with hlt makes slot 0, the sentinel, and every unused byte halt.
    std::vector<uint8_t> traps(kTrapSize, 0xF4);  // hlt
    std::vector<std::string> missing;
    for (const PeImport& imp : pe.imports) {
        std::string label = imp.dll;
        label += '!';
        if (imp.name.empty()) {
            label += '#';
            label += std::to_string(imp.ordinal);
        } else {
            label += imp.name;
        }
        const HostFunction* f = FindHostFunction(imp);
        // Unbound imports are gathered, not thrown at once, so the error can list several of them.
        if (!f) {
            missing.push_back(label);
            continue;
        }
        // Each host function gets one stub, shared by every import bound to it.
        auto known = std::find(st.stubs.begin(), st.stubs.end(), f);
        if (known == st.stubs.end()) {
            // Slot 0 is reserved, so the new slot is size + 1 and must end within the page, which
            // allows at most 4095 stubs.
            if ((st.stubs.size() + 2) * kStubSize > kTrapSize) throw std::runtime_error(path + ": too many imports");
            st.stubs.push_back(f);
            known = st.stubs.end() - 1;
        }
        const uint32_t stub = kTrapBase + kStubSize * static_cast<uint32_t>(known - st.stubs.begin() + 1);
        uint8_t* code = traps.data() + (stub - kTrapBase);
        // CD 80 encodes int 0x80.
        code[0] = 0xCD;
        code[1] = kTrapVector;
        if (f->stdcall) {
            code[2] = 0xC2;  // ret imm16
            // For example, three arguments give ret 12.
            code[3] = static_cast<uint8_t>(4 * f->argumentCount);
            code[4] = 0;
        } else {
            code[2] = 0xC3;  // ret
        }
        // Writes the stub address into the import's IAT slot, so the guest's indirect call lands
        // on the stub.
        std::memcpy(image.data() + imp.iatRva, &stub, 4);
        st.bound.push_back(label);
    }
    if (!missing.empty()) {
        std::string list;
        for (size_t i = 0; i < missing.size() && i < kMissingImportsShown; ++i) {
            list += (list.empty() ? "" : ", ") + EscapeBytes(missing[i], 64);
        }
        if (missing.size() > kMissingImportsShown) {
            list += " and " + std::to_string(missing.size() - kMissingImportsShown) + " more";
        }
        throw std::runtime_error(path + ": imports what the host does not provide: " + list);
    }
    // Guest memory is written only after every import is bound.
    cpu.Write(kTrapBase, traps.data(), traps.size());
    cpu.Write(st.base, image.data(), image.size());

    // Protections as the sections ask, when sections start on page boundaries.
    if (pe.sectionAlignment % kPage == 0) {
        // With page-aligned sections, the headers become read-only; otherwise the whole image
        // keeps all access.
        cpu.Check(uc_mem_protect(uc, st.base, RoundUp(pe.sizeOfHeaders, kPage), UC_PROT_READ), "protecting headers");
        for (const PeSection& s : pe.sections) {
            const uint64_t span = RoundUp(s.Extent(), kPage);
            if (span == 0) continue;
            // The protected span is clipped to the mapped image.
            cpu.Check(uc_mem_protect(uc, st.base + s.virtualAddress, std::min(span, imageSpan - s.virtualAddress),
                                     SectionProtection(s.characteristics)),
                      "protecting section " + EscapeBytes(s.name));
        }
    }

    // The entry point must return nonzero, pop its three stdcall arguments and keep the
    // callee-saved registers; the control state is not checked here.
    if (pe.entryPointRva != 0 && options.callEntryPoint) {
        st.attach = CallEntryPoint(kDllProcessAttach);
        if (st.attach.returned == 0) throw std::runtime_error(path + ": entry point reported failure on load");
        if (st.attach.stackPopped != EmulatedCall::StdcallPop(3) || !st.attach.calleeSavedKept) {
            throw std::runtime_error(path + ": entry point breaks the stdcall convention");
        }
    } else {
        // When no entry point is called, attach reads as a successful, well-behaved call.
        st.attach.returned = 1;
        st.attach.stackPopped = EmulatedCall::StdcallPop(3);
        st.attach.calleeSavedKept = st.attach.controlStateKept = true;
    }
    // This can be true with no entry point; the destructor checks entryPointRva as well.
    st.attached = options.callEntryPoint;
}

EmulatedModule::~EmulatedModule() {
    // Detach runs only when the constructor was asked to call the entry point. Its failures are
    // swallowed, so the destructor does not throw.
    if (state_ && state_->attached && state_->pe.entryPointRva != 0) {
        try {
            CallEntryPoint(kDllProcessDetach);
        } catch (const std::exception&) {
            // Unloading goes ahead whatever the entry point does.
        }
    }
}

const PeImage& EmulatedModule::Image() const { return state_->pe; }
uint32_t EmulatedModule::Base() const { return state_->base; }
std::vector<std::string> EmulatedModule::BoundImports() const { return state_->bound; }
const EmulatedCall& EmulatedModule::AttachCall() const { return state_->attach; }
void EmulatedModule::SetFloatingPointState(FloatingPointState fp) { state_->fp = fp; }
// The record area is always the fixed page at kRecordBase.
uint32_t EmulatedModule::RecordArea() const { return kRecordBase; }

uint32_t EmulatedModule::ExportAddress(const std::string& name) const {
    const PeExport* e = state_->pe.FindExport(name);
    if (!e) throw std::runtime_error(state_->pe.path + ": does not export " + EscapeBytes(name));
    // Forwarded exports are refused rather than resolved.
    if (!e->forwarder.empty()) {
        throw std::runtime_error(state_->pe.path + ": forwards " + EscapeBytes(name) + " to " + EscapeBytes(e->forwarder));
    }
    return state_->base + e->rva;
}

EmulatedCall EmulatedModule::CallEntryPoint(uint32_t reason) {
    static const char* const names[] = {"the entry point (DLL_PROCESS_DETACH)", "the entry point (DLL_PROCESS_ATTACH)",
                                        "the entry point (DLL_THREAD_ATTACH)", "the entry point (DLL_THREAD_DETACH)"};
    // Arguments are the module base, the reason and zero. Reasons 0 to 3 get a named label, and
    // any other reason a generic one.
    return Call(state_->base + state_->pe.entryPointRva, {state_->base, reason, 0},
                reason < 4 ? names[reason] : "the entry point", state_->entryPointBudget);
}

EmulatedCall EmulatedModule::Call(uint32_t address, const std::vector<uint32_t>& args) {
    return Call(address, args, "", kCallBudgetMicroseconds);
}

EmulatedCall EmulatedModule::Call(uint32_t address, const std::vector<uint32_t>& args, const std::string& name,
                                  uint64_t budgetMicroseconds) {
    State& st = *state_;
    Cpu& cpu = st.cpu;
    uc_engine* uc = cpu.Engine();
    // The argument limit keeps the frame well inside the stack.
    if (args.size() > 64) throw std::runtime_error("emulator: too many arguments");

    // A fresh stack: arguments right to left, then the return address.
    const uint32_t atCall = kStackBase + kStackSize - 64 - 4 * static_cast<uint32_t>(args.size()) - 4;
    // The return address comes first, so args[0] lands at atCall + 4, as if pushed right to left.
    std::vector<uint32_t> frame{kReturnSentinel};
    frame.insert(frame.end(), args.begin(), args.end());
    cpu.Write(atCall, frame.data(), frame.size() * 4);

    const int zeroed[] = {UC_X86_REG_EAX, UC_X86_REG_ECX, UC_X86_REG_EDX};
    for (int reg : zeroed) cpu.SetReg(reg, 0);
    // Markers go into the callee-saved registers, so a clobbered register can be detected after
    // the call.
    cpu.SetReg(UC_X86_REG_EBX, kMarkEbx);
    cpu.SetReg(UC_X86_REG_ESI, kMarkEsi);
    cpu.SetReg(UC_X86_REG_EDI, kMarkEdi);
    cpu.SetReg(UC_X86_REG_EBP, kMarkEbp);
    cpu.SetReg(UC_X86_REG_ESP, atCall);
    // 0x202 sets the interrupt flag and the always-set bit 1, with the direction flag clear.
    cpu.SetReg(UC_X86_REG_EFLAGS, 0x202);
    cpu.SetReg(UC_X86_REG_FPSW, 0);  // x87 stack top 0
    cpu.SetReg(UC_X86_REG_FPCW, st.fp.x87Control);
    cpu.SetReg(UC_X86_REG_MXCSR, st.fp.mxcsr);

    // Clears any earlier fault, so only this call's faults count.
    cpu.fault.clear();
    const std::string callee = name.empty() ? st.Where(address) : name + " at " + st.Where(address);
    if (st.beforeCall) st.beforeCall(name.empty() ? Hex(address, 8) : name);
    // Arming just before uc_emu_start and disarming right after keeps the budget on emulation
    // alone.
    st.watchdog.Arm(budgetMicroseconds);
    // Runs until EIP reaches the sentinel; a timeout and count of 0 put no limit on time or
    // instructions.
    const uc_err err = uc_emu_start(uc, address, kReturnSentinel, 0, 0);
    const bool timedOut = st.watchdog.Disarm();
    const uint32_t eip = cpu.Reg(UC_X86_REG_EIP);
    // Success needs no fault, no engine error, and a stop exactly at the sentinel. A watchdog stop
    // can return UC_ERR_OK with EIP elsewhere.
    if (!cpu.fault.empty() || err != UC_ERR_OK || eip != kReturnSentinel) {
        // A recorded fault explains the stop better than a timeout, so it takes precedence.
        if (timedOut && cpu.fault.empty()) {
            throw std::runtime_error("emulated call to " + callee + " did not return within its budget of " +
                                     Seconds(budgetMicroseconds) + " of processor time; stopped at " + st.Where(eip));
        }
        std::string why = !cpu.fault.empty() ? cpu.fault
                          : err != UC_ERR_OK ? std::string(uc_strerror(err)) + " at " + st.Where(eip)
                                             : "stopped at " + st.Where(eip);
        throw std::runtime_error("emulated call to " + callee + " failed: " + why);
    }

    EmulatedCall r;
    r.returned = cpu.Reg(UC_X86_REG_EAX);
    // ESP after the return is atCall + 4 + the bytes the callee popped. So a cdecl callee gives 4,
    // and a stdcall callee with three arguments gives 16.
    r.stackPopped = cpu.Reg(UC_X86_REG_ESP) - atCall;
    r.calleeSavedKept = cpu.Reg(UC_X86_REG_EBX) == kMarkEbx && cpu.Reg(UC_X86_REG_ESI) == kMarkEsi &&
                        cpu.Reg(UC_X86_REG_EDI) == kMarkEdi && cpu.Reg(UC_X86_REG_EBP) == kMarkEbp &&
                        (cpu.Reg(UC_X86_REG_EFLAGS) & kDirectionFlag) == 0;
    // FPSW bits 11 to 13 hold the x87 stack top, which a balanced callee leaves at 0.
    const uint32_t top = (cpu.Reg(UC_X86_REG_FPSW) >> 11) & 7;
    // Mask 0x1F3F keeps the x87 exception masks, precision, rounding and infinity control bits,
    // ignoring reserved bits.
    r.controlStateKept = top == 0 && (cpu.Reg(UC_X86_REG_FPCW) & 0x1F3F) == (st.fp.x87Control & 0x1F3Fu) &&
                         (cpu.Reg(UC_X86_REG_MXCSR) & kMxcsrControlBits) == (st.fp.mxcsr & kMxcsrControlBits);
    return r;
}

std::vector<uint8_t> EmulatedModule::Read(uint32_t address, size_t size) const {
    return state_->cpu.Read(address, size);
}

uint32_t EmulatedModule::ReadWord(uint32_t address) const { return state_->cpu.ReadWordAt(address); }

// Reads one byte at a time until a NUL. 4096 bytes without a NUL throw, and so does an unmapped
// byte.
std::string EmulatedModule::ReadString(uint32_t address) const {
    std::string s;
    for (uint32_t a = address; s.size() < 4096; ++a) {
        const uint8_t c = state_->cpu.Read(a, 1)[0];
        if (c == 0) return s;
        s += static_cast<char>(c);
    }
    throw std::runtime_error("emulator: unterminated string at " + Hex(address, 8));
}

void EmulatedModule::Write(uint32_t address, const void* data, size_t size) { state_->cpu.Write(address, data, size); }

void EmulatedModule::ShareFrameArea(uint8_t* host, size_t capacity) {
    State& st = *state_;
    // The capacity must be a whole number of 64 KiB granules, no larger than kFrameLimit.
    if (capacity % kFrameGranule != 0 || capacity > kFrameLimit) {
        throw std::runtime_error("emulator: a shared frame area of " + std::to_string(capacity) + " bytes");
    }
    // The old area is unmapped and the state cleared before mapping, so a failed map leaves no
    // stale pointer.
    if (st.frameCapacity) st.cpu.Check(uc_mem_unmap(st.cpu.Engine(), kFrameBase, st.frameCapacity), "unmapping frames");
    st.frameCapacity = 0;
    st.sharedFrames = nullptr;
    // Guest accesses go straight to host memory, which must stay valid while it is mapped.
    st.cpu.Check(uc_mem_map_ptr(st.cpu.Engine(), kFrameBase, capacity, UC_PROT_READ | UC_PROT_WRITE, host),
                 "mapping shared frames");
    st.frameCapacity = capacity;
    st.sharedFrames = host;
}

uint32_t EmulatedModule::SharedFrameAddress(const void* host, size_t size) const {
    const State& st = *state_;
    const auto* p = static_cast<const uint8_t*>(host);
    // The size is checked before capacity - size is computed, so the subtraction cannot wrap. For
    // example, capacity 0x10000, offset 0xFFF0 and size 0x20 give 0xFFF0 > 0xFFE0, which returns
    // 0.
    if (!st.sharedFrames || p < st.sharedFrames || size > st.frameCapacity ||
        static_cast<size_t>(p - st.sharedFrames) > st.frameCapacity - size) {
        return 0;
    }
    return kFrameBase + static_cast<uint32_t>(p - st.sharedFrames);
}

uint32_t EmulatedModule::FrameArea(size_t size) {
    State& st = *state_;
    if (size > kFrameLimit) throw std::runtime_error("emulator: a frame of " + std::to_string(size) + " bytes is too large");
    // The 16 extra bytes keep the 16-byte aligned start inside the area. For example, size 0x12345
    // needs 0x20000.
    const uint64_t needed = RoundUp(size + 16, kFrameGranule);
    // The area is remapped when it is too small or when a shared area is mapped; otherwise it is
    // reused with its contents.
    if (needed > st.frameCapacity || st.sharedFrames) {
        if (st.frameCapacity) st.cpu.Check(uc_mem_unmap(st.cpu.Engine(), kFrameBase, st.frameCapacity), "unmapping frames");
        st.frameCapacity = 0;
        st.sharedFrames = nullptr;
        st.cpu.Map(kFrameBase, needed, UC_PROT_READ | UC_PROT_WRITE);
        st.frameCapacity = needed;
    }
    // Returns the highest 16-byte aligned start that still fits size bytes. For example,
    // 0x40020000 - 0x12345 = 0x4000DCBB, aligned down to 0x4000DCB0.
    return static_cast<uint32_t>((kFrameBase + st.frameCapacity - size) & ~uint64_t{15});
}

}  // namespace qvhost
