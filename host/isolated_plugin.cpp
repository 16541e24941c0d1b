/*
 * Runs a plug-in in a forked child process, so that a crash, an abort or a hang ends only the
 * child. Parent and child exchange type-length-payload messages over a Unix socket pair. After
 * loading, the child sends the table, then answers each address or frame request with a result or
 * an error, and sends a notice as each call into plug-in code starts. Pixels pass through a memfd
 * that both processes map; the parent grows it in 64 KiB granules and names its capacity in every
 * frame request, so the child remaps it when it changes. The parent waits for each answer against
 * a deadline, and a child that dies or overruns is reaped; its reason, with the first line of its
 * stderr, fails that call and every later one.
 */
#include "host/isolated_plugin.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "host/escape.h"

namespace qvhost {
namespace {

// Messages are a type byte, a 32-bit length and that many bytes.
enum : uint8_t {
    // Sent before each call into plug-in code, so that a failure can name the call under way.
    kCallStarting = 'C',  // child: the named call into plug-in code starts now
    kTable = 'T',         // child: loaded; kind and table follow
    kResult = 'R',        // child: the request is done
    kError = 'E',         // child: the request failed; the message follows
    kFrameRequest = 'F',  // parent: process the frame in the shared memory
    kAddressRequest = 'A',  // parent: call GetFilterTable
};
// Any length above 16 MiB is treated as a closed connection, so a bad header cannot make the
// reader allocate without bound.
constexpr uint32_t kMaxMessage = 16u << 20;
// Frame memory grows in 64 KiB steps, the multiple in which an emulated frame area is shared.
constexpr size_t kFrameGranule = 0x10000;
// Fixed numbers to which the child's socket and frame memory descriptors are duplicated before
// Serve runs.
constexpr int kSocketFd = 3, kFramesFd = 4;
constexpr size_t kStderrShown = 4096;

// Appends values in the machine's own byte order. Both ends are the same program on the same
// machine, so In reads them back unchanged. Str writes a 32-bit length followed by the bytes.
class Out {
public:
    Out& U32(uint32_t v) { return Raw(&v, 4); }
    Out& U64(uint64_t v) { return Raw(&v, 8); }
    Out& Str(const std::string& s) {
        U32(static_cast<uint32_t>(s.size()));
        bytes_ += s;
        return *this;
    }
    Out& Raw(const void* p, size_t n) {
        bytes_.append(static_cast<const char*>(p), n);
        return *this;
    }
    const std::string& Bytes() const { return bytes_; }

private:
    std::string bytes_;
};

// Reads back what Out wrote, in the same order. It refers to the caller's string, which must
// outlive it, and any read past the end throws.
class In {
public:
    explicit In(const std::string& bytes) : bytes_(bytes) {}
    uint32_t U32() {
        uint32_t v;
        Raw(&v, 4);
        return v;
    }
    uint64_t U64() {
        uint64_t v;
        Raw(&v, 8);
        return v;
    }
    std::string Str() {
        const uint32_t n = U32();
        Need(n);
        std::string s = bytes_.substr(at_, n);
        at_ += n;
        return s;
    }
    void Raw(void* p, size_t n) {
        Need(n);
        std::memcpy(p, bytes_.data() + at_, n);
        at_ += n;
    }

private:
    void Need(size_t n) const {
        // at_ never exceeds the size, so the subtraction cannot wrap, and the test also catches a
        // length near 2^32.
        if (n > bytes_.size() - at_) throw std::runtime_error("plug-in process: malformed message");
    }
    const std::string& bytes_;
    size_t at_ = 0;
};

bool WriteAll(int fd, const void* data, size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size) {
        // MSG_NOSIGNAL makes a write to a closed peer fail with an error instead of raising
        // SIGPIPE.
        const ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // A zero-byte send, or any error other than an interruption, counts as failure.
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool Send(int fd, uint8_t type, const std::string& payload) {
    // The header is the type byte, then the payload length as 32 bits in native byte order.
    char header[5];
    header[0] = static_cast<char>(type);
    const auto size = static_cast<uint32_t>(payload.size());
    std::memcpy(header + 1, &size, 4);
    return WriteAll(fd, header, 5) && WriteAll(fd, payload.data(), payload.size());
}

using Clock = std::chrono::steady_clock;

enum class Received { kMessage, kClosed, kTimedOut };

// Reads size bytes, waiting at most until deadline (none when nullptr).
Received ReadAll(int fd, void* data, size_t size, const Clock::time_point* deadline) {
    auto* p = static_cast<char*>(data);
    while (size) {
        if (deadline) {
            // The time left is recomputed on every pass, so interrupted or early polls never
            // extend the deadline.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            if (left <= 0) return Received::kTimedOut;
            pollfd pfd{fd, POLLIN, 0};
            // Waits one millisecond past the time left, so the next pass finds the deadline
            // reached instead of spinning with a zero timeout. The 60 s cap keeps the value within
            // int.
            const int ready = poll(&pfd, 1, static_cast<int>(std::min<long long>(left + 1, 60'000)));
            if (ready < 0 && errno != EINTR) return Received::kClosed;
            // A poll that timed out or was interrupted goes back to the deadline check.
            if (ready <= 0) continue;
        }
        const ssize_t n = read(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        // End of file and a read error both mean the peer is gone.
        if (n <= 0) return Received::kClosed;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return Received::kMessage;
}

Received Receive(int fd, uint8_t& type, std::string& payload, const Clock::time_point* deadline) {
    char header[5];
    if (Received r = ReadAll(fd, header, 5, deadline); r != Received::kMessage) return r;
    type = static_cast<uint8_t>(header[0]);
    uint32_t size;
    std::memcpy(&size, header + 1, 4);
    // A stream cannot be resynchronised after an oversized length, so it is given up as closed.
    if (size > kMaxMessage) return Received::kClosed;
    payload.assign(size, '\0');
    return ReadAll(fd, payload.data(), size, deadline);
}

// The order is: kind, word count, the words as 64-bit values, name, information, the sliders as a
// label and three values each, then the check boxes as a label and a default each.
// DeserializeTable reads the same order.
std::string SerializeTable(const std::string& kind, const TableInfo& t) {
    Out out;
    out.Str(kind).U32(static_cast<uint32_t>(t.words.size()));
    for (uint64_t w : t.words) out.U64(w);
    out.Str(t.name).Str(t.information).U32(static_cast<uint32_t>(t.sliders.size()));
    for (const SliderInfo& s : t.sliders) {
        out.Str(s.label).U32(static_cast<uint32_t>(s.defaultValue)).U32(static_cast<uint32_t>(s.minimum));
        out.U32(static_cast<uint32_t>(s.maximum));
    }
    out.U32(static_cast<uint32_t>(t.checks.size()));
    for (const CheckInfo& c : t.checks) out.Str(c.label).U32(static_cast<uint32_t>(c.defaultValue));
    return out.Bytes();
}

TableInfo DeserializeTable(const std::string& bytes, std::string& kind) {
    In in(bytes);
    TableInfo t;
    kind = in.Str();
    const uint32_t words = in.U32();
    // The counts sent by the child are bounded before the loops use them; past that, In throws on
    // any short field.
    if (words > 1024) throw std::runtime_error("plug-in process: malformed table");
    for (uint32_t i = 0; i < words; ++i) t.words.push_back(in.U64());
    t.name = in.Str();
    t.information = in.Str();
    const uint32_t sliders = in.U32();
    if (sliders > kMaxControls) throw std::runtime_error("plug-in process: malformed table");
    for (uint32_t i = 0; i < sliders; ++i) {
        SliderInfo s;
        s.label = in.Str();
        s.defaultValue = static_cast<int32_t>(in.U32());
        s.minimum = static_cast<int32_t>(in.U32());
        s.maximum = static_cast<int32_t>(in.U32());
        t.sliders.push_back(std::move(s));
    }
    const uint32_t checks = in.U32();
    if (checks > kMaxControls) throw std::runtime_error("plug-in process: malformed table");
    for (uint32_t i = 0; i < checks; ++i) {
        CheckInfo c;
        c.label = in.Str();
        c.defaultValue = static_cast<int32_t>(in.U32());
        t.checks.push_back(std::move(c));
    }
    return t;
}

// A frame request: this, then the slider values and the check values, as
// many as the plug-in's table has.
struct FrameRequest {
    // Copied into and out of the message as raw bytes; parent and child run the same binary, so
    // both see the same layout.
    uint32_t sliderCount, checkCount;
    int32_t width, height, pitch;
    uint64_t bufferPixels;
    // A byte offset, which the child checks against capacity before use.
    uint64_t offset;    // of the buffer in the shared memory
    uint64_t capacity;  // of the shared memory
};

// The child: loads the plug-in and answers requests until the parent hangs up.
[[noreturn]] void Serve(const PluginLoader& load) {
    // Runs in the child and never returns. It loads the plug-in and sends kTable, then answers
    // requests until the socket closes or a request is malformed. It ends with _exit, which skips
    // atexit handlers and stdio flushing.
    const int sock = kSocketFd;
    uint8_t* frames = nullptr;
    uint64_t capacity = 0;
    int code = 0;
    try {
        std::unique_ptr<Plugin> plugin =
            load([sock](const std::string& call) { Send(sock, kCallStarting, call); });
        if (!plugin) throw std::runtime_error("no plug-in");
        Send(sock, kTable, SerializeTable(plugin->Kind(), plugin->Table()));
        uint8_t type;
        std::string payload;
        // No deadline on this side: the child waits for the parent as long as the socket stays
        // open.
        while (Receive(sock, type, payload, nullptr) == Received::kMessage) {
            try {
                if (type == kAddressRequest) {
                    Send(sock, kResult, Out().U64(plugin->TableAddress()).Bytes());
                    continue;
                }
                // An unknown type or a short payload gets no answer; the loop ends, the child
                // exits, and the parent finds the socket closed.
                if (type != kFrameRequest || payload.size() < sizeof(FrameRequest)) break;
                FrameRequest r;
                std::memcpy(&r, payload.data(), sizeof r);
                const TableInfo& table = plugin->Table();
                // The counts must match the loaded table, and the payload must hold exactly that
                // many values: 3 sliders and 2 check boxes need sizeof r + 20 bytes.
                if (r.sliderCount != table.sliders.size() || r.checkCount != table.checks.size() ||
                    payload.size() != sizeof r + 4 * (size_t{r.sliderCount} + r.checkCount)) {
                    break;
                }
                std::vector<int32_t> values(size_t{r.sliderCount} + r.checkCount);
                if (!values.empty()) std::memcpy(values.data(), payload.data() + sizeof r, 4 * values.size());
                // The child maps the parent's memfd again whenever the capacity named in the
                // request differs from the one it holds. The first frame always maps it, since
                // capacity starts at 0.
                if (r.capacity != capacity) {
                    void* p = mmap(nullptr, r.capacity, PROT_READ | PROT_WRITE, MAP_SHARED, kFramesFd, 0);
                    if (p == MAP_FAILED) throw std::runtime_error(std::string("mapping frames: ") + std::strerror(errno));
                    uint8_t* const old = frames;
                    const uint64_t oldCapacity = capacity;
                    frames = static_cast<uint8_t*>(p);
                    capacity = r.capacity;
                    plugin->UseFrameMemory(frames, capacity);  // the plug-in lets go of the old memory first
                    if (old) munmap(old, oldCapacity);
                }
                // The buffer must lie wholly within the mapping. Testing the offset first, then
                // the length against what is left after it, keeps the arithmetic from overflowing.
                if (r.offset > capacity || r.bufferPixels * sizeof(Pixel) > capacity - r.offset) break;
                const FrameView view{reinterpret_cast<Pixel*>(frames + r.offset), r.bufferPixels, r.width, r.height,
                                     r.pitch};
                // Slider values come first in values, with the check values after them.
                const int32_t result = plugin->CallFrameCallback(values.data(), values.data() + r.sliderCount, view);
                Send(sock, kResult, Out().U32(static_cast<uint32_t>(result)).Bytes());
            } catch (const std::exception& e) {
                // A failure in one request is reported, and the child keeps serving.
                Send(sock, kError, e.what());
            }
        }
        plugin.reset();  // unloads it, as a host does before it ends
    } catch (const std::exception& e) {
        // A failure while loading, or outside a single request, is sent as kError, and the child
        // exits with status 1.
        Send(sock, kError, e.what());
        code = 1;
    }
    _exit(code);
}

// Holds the child's process id, the socket, the two memfds, the parent's mapping of the frame
// memory, and the table received at load.
class IsolatedPlugin final : public Plugin {
public:
    IsolatedPlugin(const std::string& path, const PluginLoader& load, IsolationLimits limits)
        : path_(path), limits_(std::move(limits)) {
        int fds[2];
        // Every descriptor is close-on-exec; in the child, dup2 makes copies without that flag at
        // the fixed numbers.
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) SystemError("socketpair");
        sock_ = fds[0];
        const int childSock = fds[1];
        // One memfd carries frame pixels; the other collects the child's stderr, so its first line
        // can be quoted when the child ends.
        frames_ = memfd_create("qv-gray frames", MFD_CLOEXEC);
        stderr_ = memfd_create("qv-gray plug-in stderr", MFD_CLOEXEC);
        const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (frames_ < 0 || stderr_ < 0 || devNull < 0) {
            close(childSock);
            if (devNull >= 0) close(devNull);
            Release();
            SystemError("preparing the plug-in process");
        }
        // Taken before fork so the child can tell whether the parent died before the death signal
        // was set.
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            // Only the descriptors the child needs, at known numbers; nothing of the parent's files.
            if (dup2(devNull, 0) < 0 || dup2(devNull, 1) < 0 || dup2(stderr_, 2) < 0 || dup2(childSock, kSocketFd) < 0 ||
                dup2(frames_, kFramesFd) < 0) {
                _exit(127);
            }
            // Closes every descriptor above the frame memory one, including the child's inherited
            // copies of sock_, frames_ and stderr_.
            close_range(kFramesFd + 1, ~0u, 0);
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            // If the parent died between fork and prctl, the death signal would never come, so the
            // child leaves at once.
            if (getppid() != parent) _exit(0);
            Serve(load);
        }
        // The parent keeps only its own end. If it kept childSock open, its reads would never see
        // end of file when the child dies.
        close(childSock);
        close(devNull);
        if (pid_ < 0) {
            Release();
            SystemError("starting the plug-in process");
        }
        try {
            uint8_t type = 0;
            std::string payload;
            // The child must send kTable within the load budget. A kError is rethrown by Wait, and
            // any other type fails the load.
            Wait(type, payload, limits_.loadMicroseconds, "loading");
            if (type != kTable) Fail("loading: unexpected answer");
            table_ = DeserializeTable(payload, kind_);
        } catch (...) {
            // Reaps the child and frees the descriptors before passing the error on.
            Close();
            throw;
        }
    }

    ~IsolatedPlugin() override { Close(); }

    const TableInfo& Table() const override { return table_; }
    std::string Kind() const override { return kind_ + ", in a separate process"; }

    // If the answer is shorter than eight bytes, In throws.
    uint64_t TableAddress() override {
        Request(kAddressRequest, "");
        uint8_t type = 0;
        std::string payload;
        Wait(type, payload, limits_.callMicroseconds, "GetFilterTable");
        In in(payload);
        return in.U64();
    }

    int32_t CallFrameCallback(const int32_t* sliders, const int32_t* checks, const FrameView& frame) override {
        if (pid_ <= 0) Fail(gone_);
        const size_t bytes = frame.bufferPixels * sizeof(Pixel);
        // Rounds the frame size plus 16 bytes up to whole granules. For 100,000 bytes this gives
        // 131,072, and the offset below is (131,072 − 100,000) & ~15 = 31,072, so the buffer ends
        // exactly at the end of the memory.
        const uint64_t needed = (uint64_t{bytes} + 16 + kFrameGranule - 1) / kFrameGranule * kFrameGranule;
        // Capacity only grows; a smaller frame reuses the larger memory.
        if (needed > capacity_) Grow(needed);
        // At the end of the area, as the emulated host places frames, so that running past it faults.
        const uint64_t offset = (capacity_ - bytes) & ~uint64_t{15};
        if (bytes) std::memcpy(memory_ + offset, frame.buffer, bytes);
        FrameRequest r{};
        r.sliderCount = static_cast<uint32_t>(table_.sliders.size());
        r.checkCount = static_cast<uint32_t>(table_.checks.size());
        r.width = frame.width;
        r.height = frame.height;
        r.pitch = frame.pitch;
        r.bufferPixels = frame.bufferPixels;
        r.offset = offset;
        r.capacity = capacity_;
        std::string request(reinterpret_cast<const char*>(&r), sizeof r);
        if (r.sliderCount) request.append(reinterpret_cast<const char*>(sliders), 4 * size_t{r.sliderCount});
        if (r.checkCount) request.append(reinterpret_cast<const char*>(checks), 4 * size_t{r.checkCount});
        // Fails, and ends the plug-in, when the child is already gone or the send fails.
        Request(kFrameRequest, request);
        uint8_t type = 0;
        std::string payload;
        Wait(type, payload, limits_.frameMicroseconds(frame.bufferPixels), "ProcessFrame");
        In in(payload);
        // The result is read before the pixels are copied back, so a short answer throws and
        // leaves the caller's buffer as it was.
        const auto result = static_cast<int32_t>(in.U32());
        if (bytes) std::memcpy(frame.buffer, memory_ + offset, bytes);
        return result;
    }

private:
    // Hangs up and reaps the child, which unloads the plug-in within a call's budget.
    void Close() {
        // Closing the socket is the child's signal to unload the plug-in and exit.
        Release();
        if (pid_ > 0) {
            // The child unloads the plug-in when its socket closes, within a call's budget.
            const auto deadline = Clock::now() + std::chrono::microseconds(limits_.callMicroseconds);
            int status;
            // Polls every millisecond until the child is reaped; once the deadline passes, the
            // child is killed and reaped outright.
            while (waitpid(pid_, &status, WNOHANG) == 0) {
                if (Clock::now() > deadline) {
                    kill(pid_, SIGKILL);
                    waitpid(pid_, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            // A pid_ of -1 makes later requests fail with gone_.
            pid_ = -1;
        }
    }

    [[noreturn]] void SystemError(const std::string& what) const {
        throw std::runtime_error(path_ + ": " + what + ": " + std::strerror(errno));
    }
    [[noreturn]] void Fail(const std::string& what) const { throw std::runtime_error(path_ + ": " + what); }

    // Unmaps the frame memory and closes the three descriptors, leaving -1 in each; a second call
    // finds nothing left to do.
    void Release() {
        if (memory_) munmap(memory_, capacity_);
        memory_ = nullptr;
        for (int* fd : {&sock_, &frames_, &stderr_}) {
            if (*fd >= 0) close(*fd);
            *fd = -1;
        }
    }

    void Grow(uint64_t capacity) {
        // The memfd is resized before mapping so that the whole new capacity is backed. The old
        // mapping's contents need not survive, since each call copies its frame in.
        if (ftruncate(frames_, static_cast<off_t>(capacity)) != 0) SystemError("growing the frame memory");
        void* p = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_SHARED, frames_, 0);
        if (p == MAP_FAILED) SystemError("mapping the frame memory");
        if (memory_) munmap(memory_, capacity_);
        memory_ = static_cast<uint8_t*>(p);
        capacity_ = capacity;
    }

    void Request(uint8_t type, const std::string& payload) {
        if (pid_ <= 0) Fail(gone_);
        if (!Send(sock_, type, payload)) Ended(false);
    }

    // Waits for the answer to a request, passing over call notices; an error
    // from the child is rethrown, a child that dies or overruns ends the plug-in.
    void Wait(uint8_t& type, std::string& payload, uint64_t budgetMicroseconds, const char* request) {
        // The request's own name is named in errors until a call notice from the child replaces
        // it.
        current_ = request;
        const Clock::time_point deadline = Clock::now() + std::chrono::microseconds(budgetMicroseconds);
        for (;;) {
            const Received r = Receive(sock_, type, payload, &deadline);
            // Anything other than a message ends the plug-in; a timeout is told apart from a
            // closed socket.
            if (r != Received::kMessage) Ended(r == Received::kTimedOut);
            if (type == kCallStarting) {
                // Escaped and cut to 128 bytes, since the name comes from the child.
                current_ = EscapeBytes(payload, 128);
                continue;
            }
            // The child's error is rethrown as it stands, cut to 64 KiB. The child keeps running
            // and the plug-in stays usable.
            if (type == kError) throw std::runtime_error(payload.substr(0, 64 * 1024));
            return;
        }
    }

    // The child is gone (or is made to go): reap it and say why, for this call and every later one.
    [[noreturn]] void Ended(bool timedOut) {
        int status = 0;
        // A child that overran is killed so that the waitpid below returns.
        if (timedOut) kill(pid_, SIGKILL);
        // Retries waitpid when a signal interrupts it.
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        std::string why;
        if (timedOut) {
            why = "did not answer in time and was stopped";
        } else if (WIFSIGNALED(status) && WTERMSIG(status) == SIGPROF) {
            why = "did not return within its budget of processor time and was stopped";  // a native plug-in's timer
        } else if (WIFSIGNALED(status)) {
            // sigabbrev_np gives the name without the SIG prefix, or null for an unknown number,
            // in which case the number is shown instead.
            const char* name = sigabbrev_np(WTERMSIG(status));
            why = "crashed (" + (name ? "SIG" + std::string(name) : "signal " + std::to_string(WTERMSIG(status))) + ")";
        } else {
            why = "ended (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
        }
        // Read before Release, which closes the stderr memfd.
        std::string said = StderrFirstLine();
        // Kept in gone_ so that every later request fails with the same message.
        gone_ = "the plug-in process " + why + " during " + current_ + (said.empty() ? "" : ": " + said);
        Release();
        Fail(gone_);
    }

    std::string StderrFirstLine() const {
        std::string text(kStderrShown, '\0');
        // pread reads the first 4 KiB of the child's stderr from the start of the memfd without
        // moving any file offset.
        const ssize_t n = pread(stderr_, text.data(), text.size(), 0);
        text.resize(n > 0 ? static_cast<size_t>(n) : 0);
        // Leading empty lines are skipped. The first line with text is escaped and cut to 200
        // bytes, so "\n\nabort\nmore" gives "abort".
        const size_t start = text.find_first_not_of("\n");
        if (start == std::string::npos) return "";
        const size_t end = text.find('\n', start);
        return EscapeBytes(std::string_view(text).substr(start, end == std::string::npos ? std::string::npos : end - start),
                           200);
    }

    std::string path_;
    IsolationLimits limits_;
    // -1 when no child is running or it has been reaped.
    pid_t pid_ = -1;
    int sock_ = -1, frames_ = -1, stderr_ = -1;
    // The parent's mapping of frames_, capacity_ bytes long.
    uint8_t* memory_ = nullptr;
    uint64_t capacity_ = 0;
    TableInfo table_;
    std::string kind_;
    // The name of the request or plug-in call under way, used in messages about the child's end.
    std::string current_;
    std::string gone_ = "the plug-in process is gone";
};

}  // namespace

// Starts the child and waits for its table; throws std::runtime_error when either step fails.
std::unique_ptr<Plugin> LoadIsolatedPlugin(const std::string& path, PluginLoader load, IsolationLimits limits) {
    return std::make_unique<IsolatedPlugin>(path, load, std::move(limits));
}

}  // namespace qvhost
