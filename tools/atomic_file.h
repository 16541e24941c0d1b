// Outputs: a file that appears under its name only when complete, or a
// device, FIFO or socket written directly, as a stream.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>

namespace qvtool {

// What an output path names once symbolic links are followed.
struct OutputTarget {
    std::string path;     // the file really written: the last link's target, or the path itself
    bool stream = false;  // a character or block device, FIFO or socket: written in place
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    mode_t mode = 0;
};

// Looks at path without creating anything; throws std::runtime_error when it
// is a directory, a loop of links or cannot be looked at.
OutputTarget InspectOutput(const std::string& path);

// True when the open descriptor fd is the file target names.
bool IsSameFile(int fd, const OutputTarget& target);

class AtomicFile {
public:
    // A regular or new file gets a temporary file beside the file really
    // replaced (through symbolic links), with the old file's permissions or,
    // for a new one, those the umask leaves of 0666; until Commit or
    // destruction it is removed if SIGINT, SIGTERM or SIGHUP ends the
    // program. A stream output is opened for writing as it is. Throws
    // std::runtime_error on failure.
    explicit AtomicFile(const std::string& path);
    // Removes the temporary file unless Commit succeeded.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    std::FILE* stream() { return stream_; }
    const OutputTarget& target() const { return target_; }
    // Flushes and closes; a file is synced and renamed to its final path.
    void Commit();

private:
    std::string path_;  // as given, for messages
    OutputTarget target_;
    std::string temporary_;
    int slot_ = -1;  // where the signal handler finds temporary_
    std::FILE* stream_ = nullptr;
};

}  // namespace qvtool
