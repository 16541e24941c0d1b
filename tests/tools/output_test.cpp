// Where `qv-gray apply` writes: regular files replaced whole, symbolic links
// kept and their targets written, devices and FIFOs written as streams,
// permissions kept, and outputs that cannot work refused before any frame.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tools/atomic_file.h"
#include "tools/commands.h"

namespace qvtool {
namespace {

namespace fs = std::filesystem;

class OutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "qv-gray-output-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        session_ = OpenSession(DefaultPluginPath(), {});
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    static void Write(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Names in the folder, so that a temporary file left behind shows.
    std::vector<std::string> Entries(const fs::path& folder) const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    void Apply(const std::string& in, const std::string& out) {
        qvtool::Apply(session_, {in, out, Matrix::kBt601, std::nullopt, false});
    }
    // The message Apply fails with, or "" when it succeeds.
    std::string ApplyError(const std::string& in, const std::string& out) {
        try {
            Apply(in, out);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    }

    // Two frames of 2 x 1 pixels; with every box off they come out as they went in.
    const std::string stream_ = std::string("YUV4MPEG2 W2 H1 F25:1 C444\n") + "FRAME\n\x10\xeb\x80\x80\x80\x80" +
                                "FRAME\n\x50\x60\x70\x80\x90\xa0";
    // A stream whose first frame is malformed: an output fault must be reported before it.
    const std::string badFrame_ = "YUV4MPEG2 W2 H1 C444\nFRAMEX\n123456";

    fs::path dir_;
    Session session_;
};

TEST_F(OutputTest, ASymbolicLinkKeepsPointingAtItsTargetWhichReceivesTheResult) {
    Write(Path("in.y4m"), stream_);
    fs::create_directory(dir_ / "elsewhere");
    Write(Path("elsewhere/target.y4m"), "old content");
    fs::create_symlink("elsewhere/target.y4m", dir_ / "hop.y4m");
    fs::create_symlink("hop.y4m", dir_ / "link.y4m");  // a chain of two relative links
    Apply(Path("in.y4m"), Path("link.y4m"));
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.y4m"));
    EXPECT_EQ(fs::read_symlink(dir_ / "link.y4m"), "hop.y4m");
    EXPECT_EQ(Read(Path("elsewhere/target.y4m")), stream_);
    EXPECT_EQ(Entries(dir_ / "elsewhere"), std::vector<std::string>{"target.y4m"});
}

TEST_F(OutputTest, ADanglingLinkGetsItsTargetCreated) {
    Write(Path("in.y4m"), stream_);
    fs::create_symlink("new.y4m", dir_ / "link.y4m");
    Apply(Path("in.y4m"), Path("link.y4m"));
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.y4m"));
    EXPECT_EQ(Read(Path("new.y4m")), stream_);
}

TEST_F(OutputTest, AFifoIsWrittenAsAStreamAndStaysAFifo) {
    Write(Path("in.y4m"), stream_);
    ASSERT_EQ(mkfifo(Path("out.fifo").c_str(), 0600), 0);
    // The read end opened first, without waiting for a writer; the stream fits
    // the pipe's buffer, so nothing waits and a fault cannot hang the test.
    const int reader = open(Path("out.fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    Apply(Path("in.y4m"), Path("out.fifo"));
    std::string received;
    char buffer[4096];
    for (ssize_t n; (n = read(reader, buffer, sizeof buffer)) > 0;) received.append(buffer, static_cast<size_t>(n));
    close(reader);
    EXPECT_EQ(received, stream_);
    struct stat st;
    ASSERT_EQ(lstat(Path("out.fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(Entries(dir_), (std::vector<std::string>{"in.y4m", "out.fifo"}));
}

// A node of its own for the null device (1, 3), so that a fault replaces
// that node and never the machine's /dev/null.
TEST_F(OutputTest, ADeviceIsWrittenAsADevice) {
    Write(Path("in.y4m"), stream_);
    if (mknod(Path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
        GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
    }
    const int probe = open(Path("null").c_str(), O_WRONLY);
    if (probe < 0) GTEST_SKIP() << "device nodes do not open here: " << std::strerror(errno);
    close(probe);
    const OutputTarget target = InspectOutput(Path("null"));
    ASSERT_TRUE(target.stream);
    EXPECT_EQ(target.path, Path("null"));
    Apply(Path("in.y4m"), Path("null"));
    struct stat st;
    ASSERT_EQ(lstat(Path("null").c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(Entries(dir_), (std::vector<std::string>{"in.y4m", "null"}));
}

TEST_F(OutputTest, AnExistingFileKeepsItsPermissionsAndANewOneFollowsTheUmask) {
    Write(Path("in.y4m"), stream_);
    Write(Path("old.y4m"), "old");
    fs::permissions(Path("old.y4m"), fs::perms(0640));
    const mode_t mask = umask(077);
    Apply(Path("in.y4m"), Path("old.y4m"));
    Apply(Path("in.y4m"), Path("new077.y4m"));
    umask(022);
    Apply(Path("in.y4m"), Path("new022.y4m"));
    umask(mask);
    EXPECT_EQ(fs::status(Path("old.y4m")).permissions(), fs::perms(0640));
    EXPECT_EQ(fs::status(Path("new077.y4m")).permissions(), fs::perms(0600));
    EXPECT_EQ(fs::status(Path("new022.y4m")).permissions(), fs::perms(0644));
    EXPECT_EQ(Read(Path("old.y4m")), stream_);
}

// The input breaks off after two frames, so an output written over it would leave only those.
TEST_F(OutputTest, TheInputAsOutputIsRefusedBeforeAnythingIsWritten) {
    const std::string cut = stream_ + "FRAME\n\x01";
    const struct {
        const char* name;
        void (*make)(const fs::path& dir);
        const char* output;
    } cases[] = {
        {"same name", [](const fs::path&) {}, "in.y4m"},
        {"symbolic link", [](const fs::path& d) { fs::create_symlink("in.y4m", d / "link.y4m"); }, "link.y4m"},
        {"hard link", [](const fs::path& d) { fs::create_hard_link(d / "in.y4m", d / "hard.y4m"); }, "hard.y4m"},
        {"other spelling", [](const fs::path& d) { fs::create_directory(d / "sub"); }, "sub/../in.y4m"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        Write(Path("in.y4m"), cut);
        c.make(dir_);
        const std::vector<std::string> before = Entries(dir_);
        const std::string error = ApplyError(Path("in.y4m"), Path(c.output));
        EXPECT_NE(error.find("are the same file"), std::string::npos) << error;
        EXPECT_EQ(Read(Path("in.y4m")), cut);
        EXPECT_EQ(Entries(dir_), before);
    }
}

TEST_F(OutputTest, AnOutputThatCannotBeWrittenIsFoundBeforeTheFirstFrame) {
    Write(Path("bad.y4m"), badFrame_);
    fs::create_directory(dir_ / "folder");
    fs::create_symlink("folder", dir_ / "folder-link");
    fs::create_symlink("loop2", dir_ / "loop1");
    fs::create_symlink("loop1", dir_ / "loop2");
    const struct {
        const char* output;
        const char* problem;
    } cases[] = {
        {"folder", "Is a directory"},
        {"folder-link", "Is a directory"},
        {"nowhere/out.y4m", "No such file or directory"},
        {"loop1", "Too many levels of symbolic links"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        const std::string error = ApplyError(Path("bad.y4m"), Path(c.output));
        EXPECT_NE(error.find(Path(c.output)), std::string::npos) << error;
        EXPECT_EQ(error.find("FRAME"), std::string::npos) << "the frame was read first: " << error;
        EXPECT_NE(error.find(c.problem), std::string::npos) << error;
    }
    EXPECT_EQ(Entries(dir_), (std::vector<std::string>{"bad.y4m", "folder", "folder-link", "loop1", "loop2"}));
    EXPECT_TRUE(fs::is_empty(dir_ / "folder"));
}

}  // namespace
}  // namespace qvtool
