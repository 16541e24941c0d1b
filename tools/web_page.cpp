/*
 * Finds the installed tuning page the way the plug-in path is found, prints its path, and on
 * request opens it with xdg-open, waiting for that program to end.
 */
#include "tools/web_page.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

extern char** environ;

namespace qvtool {

std::string InstalledWebPage() {
    const std::filesystem::path configured = QV_WEB_FROM_BINDIR;
    if (configured.is_absolute()) return configured.string();
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return (exe.parent_path() / configured).lexically_normal().string();
}

void ShowWebPage(bool open, std::ostream& out) {
    const std::string page = InstalledWebPage();
    std::error_code ec;
    // The error-code form of is_regular_file does not throw; a failed stat counts as not
    // installed.
    if (page.empty() || !std::filesystem::is_regular_file(page, ec)) {
        throw std::runtime_error("the tuning page is not installed" + (page.empty() ? std::string() : " (no " + page + ")") +
                                 "; on Debian it is the package qv-gray-web");
    }
    out << page << std::endl;
    if (!open) return;
    char program[] = "xdg-open";
    std::string argument = page;
    // posix_spawnp takes mutable char* arguments, hence the copies of the literal and the path.
    char* argv[] = {program, argument.data(), nullptr};
    pid_t child = 0;
    const int error = posix_spawnp(&child, program, nullptr, nullptr, argv, environ);
    if (error != 0) {
        throw std::runtime_error(std::string("cannot run xdg-open (on Debian: the package xdg-utils): ") + std::strerror(error));
    }
    int status = 0;
    // waitpid is retried when a signal interrupts it; any other failure ends the loop.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal and one exiting non-zero both count as failure.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("xdg-open could not open " + page);
    }
}

}  // namespace qvtool
