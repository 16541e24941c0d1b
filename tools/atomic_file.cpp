/*
 * Writes outputs so that a regular file shows up under its name only after it is flushed, synced
 * and renamed from a temporary file beside it. Devices, FIFOs and sockets are opened and written
 * directly. Each temporary path is recorded in a fixed table of slots. A handler for SIGINT,
 * SIGTERM and SIGHUP unlinks those paths and re-raises the signal, and the table is changed only
 * while those signals are blocked. InspectOutput follows symbolic links, so the rename replaces
 * the file at the end of a chain and leaves the links in place.
 */
#include "tools/atomic_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace qvtool {
namespace {

[[noreturn]] void Fail(const std::string& what, const std::string& path, int error) {
    throw std::runtime_error(what + " " + path + ": " + std::strerror(error));
}

// ---- temporary files removed when a signal ends the program

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
// There are four fixed path buffers, so the handler reads only static memory and calls only
// unlink, which is async-signal-safe.
constexpr int kSlots = 4;
char gTemporary[kSlots][PATH_MAX];
volatile sig_atomic_t gInUse[kSlots];

// While the handler runs, the signal is blocked. The raise is therefore delivered after it
// returns, now with the default action, and the program ends as that signal would end it.
extern "C" void RemoveTemporariesAndDie(int signal) {
    for (int i = 0; i < kSlots; ++i) {
        if (gInUse[i]) unlink(gTemporary[i]);
    }
    ::signal(signal, SIG_DFL);
    raise(signal);  // delivered on return, with the signal's usual ending
}

// The handlers are installed on the first registration only. Later calls return at once.
void InstallHandlersOnce() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    struct sigaction action = {};
    action.sa_handler = RemoveTemporariesAndDie;
    sigemptyset(&action.sa_mask);
    // All three signals are blocked during the handler, so a second one cannot interrupt the
    // unlinking part way.
    for (const int s : kSignals) sigaddset(&action.sa_mask, s);
    for (const int s : kSignals) {
        struct sigaction old = {};
        // a signal the caller ignores (nohup, background jobs) stays ignored
        if (sigaction(s, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) sigaction(s, &action, nullptr);
    }
}

// Holds SIGINT, SIGTERM and SIGHUP back while a temporary file and its slot change together.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t held;
        sigemptyset(&held);
        for (const int s : kSignals) sigaddset(&held, s);
        // pthread_sigmask changes only the calling thread's mask. The old mask is saved and
        // restored by the destructor.
        pthread_sigmask(SIG_BLOCK, &held, &old_);
    }
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t old_;
};

// Returns -1 when the path does not fit PATH_MAX or all four slots are taken. The temporary file
// is still used, but a signal will not remove it.
int Register(const std::string& temporary) {
    if (temporary.size() >= PATH_MAX) return -1;
    InstallHandlersOnce();
    for (int i = 0; i < kSlots; ++i) {
        if (!gInUse[i]) {
            // The copy includes the terminating zero and is made before the slot is marked in use,
            // so the handler never sees a partial path.
            std::memcpy(gTemporary[i], temporary.c_str(), temporary.size() + 1);
            gInUse[i] = 1;
            return i;
        }
    }
    return -1;
}

void Unregister(int slot) {
    if (slot >= 0) gInUse[slot] = 0;
}

// ---- where an output goes

// The path of the file a chain of symbolic links ends at (which may not exist yet).
std::string FollowLinks(const std::string& given) {
    std::filesystem::path path = given;
    // After 40 links the chain is treated as a loop (ELOOP).
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        // A failed lstat, as for a missing path, ends the walk. A dangling link therefore yields
        // its target, which is created later.
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path.string();
        std::error_code ec;
        const std::filesystem::path target = std::filesystem::read_symlink(path, ec);
        if (ec) Fail("cannot write", given, ec.value());
        // A relative target is resolved from the link's directory: "/a/out" pointing to "../b/x"
        // becomes "/a/../b/x".
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    Fail("cannot write", given, ELOOP);
}

FILE* OpenStream(const std::string& path, const OutputTarget& target) {
    int fd = -1;
    // A socket cannot be opened with open(), so it is connected as a Unix stream socket. The size
    // check leaves room for the terminating zero in sun_path.
    if (S_ISSOCK(target.mode)) {
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        if (target.path.size() >= sizeof address.sun_path) Fail("cannot connect to", path, ENAMETOOLONG);
        std::memcpy(address.sun_path, target.path.c_str(), target.path.size() + 1);
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            const int error = errno;
            ::close(fd);
            Fail("cannot connect to", path, error);
        }
    } else {
        // Opened without O_CREAT or O_TRUNC: a stream target already exists.
        fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    }
    if (fd < 0) Fail("cannot open", path, errno);
    FILE* stream = fdopen(fd, "wb");
    if (!stream) {
        const int error = errno;
        ::close(fd);
        Fail("cannot open", path, error);
    }
    return stream;
}

mode_t NewFileMode() {
    // The umask can only be read by setting it, so it is put back at once. With a mask of 022, the
    // mode is 0644.
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

OutputTarget InspectOutput(const std::string& path) {
    OutputTarget target;
    struct stat st;
    // stat follows links. Anything that exists and is neither a directory nor a regular file
    // counts as a stream.
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) Fail("cannot write", path, EISDIR);
        target.exists = true;
        target.device = st.st_dev;
        target.inode = st.st_ino;
        target.mode = st.st_mode;
        target.stream = !S_ISREG(st.st_mode);
    } else if (errno != ENOENT) {
        Fail("cannot write", path, errno);
    }
    // A stream is opened through the path as given (/dev/stdout works so);
    // a file is replaced where its last link points.
    target.path = target.stream ? path : FollowLinks(path);
    return target;
}

bool IsSameFile(int fd, const OutputTarget& target) {
    struct stat st;
    return target.exists && fstat(fd, &st) == 0 && st.st_dev == target.device && st.st_ino == target.inode;
}

AtomicFile::AtomicFile(const std::string& path) : path_(path), target_(InspectOutput(path)) {
    if (target_.stream) {
        stream_ = OpenStream(path, target_);
        return;
    }
    // mkstemp fills in the XXXXXX. Being in the target's directory keeps the later rename within
    // one file system.
    temporary_ = target_.path + ".partXXXXXX";
    // Read, write and execute bits only: a set-user-ID bit must not pass to a file of another owner.
    const mode_t mode = target_.exists ? (target_.mode & 0777) : NewFileMode();
    int fd = -1;
    {
        // Creation and registration happen together under the block, so a signal between them
        // cannot leave an unrecorded temporary file behind.
        const SignalsHeld held;
        fd = mkstemp(temporary_.data());
        if (fd >= 0) slot_ = Register(temporary_);
    }
    if (fd < 0) Fail("cannot create", path, errno);
    // fchmod is needed because mkstemp creates the file with mode 0600.
    if (fchmod(fd, mode) != 0 || !(stream_ = fdopen(fd, "wb"))) {
        const int error = errno;
        ::close(fd);
        const SignalsHeld held;
        std::remove(temporary_.c_str());
        Unregister(slot_);
        Fail("cannot create", path, error);
    }
}

AtomicFile::~AtomicFile() {
    // Commit sets stream_ to null, so after a Commit the destructor does nothing. A stream target
    // is only closed.
    if (!stream_) return;
    std::fclose(stream_);
    if (target_.stream) return;
    const SignalsHeld held;
    std::remove(temporary_.c_str());
    Unregister(slot_);
}

void AtomicFile::Commit() {
    // Only a regular file is fsynced. errno is taken right after the first failing step.
    bool ok = std::fflush(stream_) == 0 && (target_.stream || fsync(fileno(stream_)) == 0);
    int error = ok ? 0 : errno;
    // A close error is kept only when nothing failed before, so the first error is the one
    // reported. stream_ is cleared either way, since the FILE is gone.
    if (std::fclose(stream_) != 0 && ok) {
        ok = false;
        error = errno;
    }
    stream_ = nullptr;
    if (!target_.stream) {
        const SignalsHeld held;
        // rename replaces the target in one step. When any step failed, the temporary file is
        // removed instead and the old file is left as it was.
        if (ok && std::rename(temporary_.c_str(), target_.path.c_str()) != 0) {
            ok = false;
            error = errno;
        }
        if (!ok) std::remove(temporary_.c_str());
        Unregister(slot_);
    }
    if (!ok) Fail("cannot write", path_, error);
}

}  // namespace qvtool
