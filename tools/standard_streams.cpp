#include "tools/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <stdexcept>

namespace qvtool {
namespace {

bool closedAtStart[3] = {false, false, false};

}  // namespace

void OccupyClosedStandardStreams() {
    for (int fd = 0; fd < 3; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open returns the lowest free number, which is fd since those below it are open by now.
        const int got = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
        if (got != fd) {
            if (got >= 0) close(got);
            _exit(125);  // no /dev/null: nothing sound can be done, not even saying so
        }
        closedAtStart[fd] = true;
    }
}

bool WasClosedAtStart(int fd) { return fd >= 0 && fd < 3 && closedAtStart[fd]; }

void FinishStandardOutput() {
    errno = 0;
    std::cout.flush();
    const bool failed = !std::cout || std::fflush(stdout) != 0 || std::ferror(stdout);
    const int error = errno;
    if (WasClosedAtStart(STDOUT_FILENO)) throw std::runtime_error("standard output is closed");
    if (failed) {
        throw std::runtime_error(std::string("cannot write standard output: ") +
                                 (error ? std::strerror(error) : "write error"));
    }
}

}  // namespace qvtool
