#include "tools/atomic_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace qvtool {

AtomicFile::AtomicFile(const std::string& path) : path_(path), temporary_(path + ".partXXXXXX") {
    const int fd = mkstemp(temporary_.data());
    if (fd < 0) throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
    fchmod(fd, 0644);
    stream_ = fdopen(fd, "wb");
    if (!stream_) {
        ::close(fd);
        std::remove(temporary_.c_str());
        throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
    }
}

AtomicFile::~AtomicFile() {
    if (stream_) {
        std::fclose(stream_);
        std::remove(temporary_.c_str());
    }
}

void AtomicFile::Commit() {
    const bool written = std::fflush(stream_) == 0 && fsync(fileno(stream_)) == 0;
    const bool closed = std::fclose(stream_) == 0;
    stream_ = nullptr;
    if (!written || !closed || std::rename(temporary_.c_str(), path_.c_str()) != 0) {
        const std::string reason = std::strerror(errno);
        std::remove(temporary_.c_str());
        throw std::runtime_error("cannot write " + path_ + ": " + reason);
    }
}

}  // namespace qvtool
