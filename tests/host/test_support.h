// Small helpers the host tests share.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace qvtest {

// The message of the std::runtime_error that f throws; empty if it throws none.
template <class F>
std::string ErrorOf(F f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

// Writes a fixture file and returns its path. Tests run in parallel processes,
// several builds at a time: each process writes under names of its own, and
// its files are removed when it ends.
inline std::string WriteFixture(const std::string& name, const std::vector<uint8_t>& bytes) {
    static struct Written {
        std::vector<std::string> paths;
        ~Written() {
            for (const std::string& p : paths) std::remove(p.c_str());
        }
    } written;
    const std::string path = testing::TempDir() + std::to_string(getpid()) + "_" + name;
    written.paths.push_back(path);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

}  // namespace qvtest
