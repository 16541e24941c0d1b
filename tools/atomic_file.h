// An output file that appears under its name only when complete.
#pragma once

#include <cstdio>
#include <string>

namespace qvtool {

class AtomicFile {
public:
    // Opens a temporary file beside path; throws std::runtime_error on failure.
    explicit AtomicFile(const std::string& path);
    // Removes the temporary file unless Commit succeeded.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    std::FILE* stream() { return stream_; }
    // Flushes, closes and renames to the final path.
    void Commit();

private:
    std::string path_;
    std::string temporary_;
    std::FILE* stream_ = nullptr;
};

}  // namespace qvtool
