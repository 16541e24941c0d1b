// A plug-in file judged before any loader sees it: by its first bytes, and an
// ELF file by its program headers, so that a damaged file is an error that
// says what is wrong rather than a bus error or a message from the wrong loader.
#include <elf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "host/escape.h"
#include "host/plugin.h"
#include "tests/host/test_support.h"

namespace {

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// The native library with one thing changed.
std::vector<uint8_t> NativeLibrary(const std::function<void(std::vector<uint8_t>&)>& change) {
    std::vector<uint8_t> bytes = ReadFile(QV_NATIVE_PLUGIN);
    change(bytes);
    return bytes;
}

// The end of the file's furthest loadable segment.
size_t LoadedEnd(const std::vector<uint8_t>& elf) {
    Elf64_Ehdr h;
    std::memcpy(&h, elf.data(), sizeof h);
    size_t end = 0;
    for (int i = 0; i < h.e_phnum; ++i) {
        Elf64_Phdr ph;
        std::memcpy(&ph, elf.data() + h.e_phoff + i * sizeof ph, sizeof ph);
        if (ph.p_type == PT_LOAD) end = std::max<size_t>(end, ph.p_offset + ph.p_filesz);
    }
    return end;
}

// An MZ header pointing at a PE header beyond the end of the file.
std::vector<uint8_t> CutDll() {
    std::vector<uint8_t> b(100, 0);
    b[0] = 'M';
    b[1] = 'Z';
    b[0x3C] = 0x80;
    return b;
}

TEST(PluginFile, IsJudgedByItsFirstBytesAndItsProgramHeaders) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        std::string message;
    };
    const std::vector<uint8_t> native = ReadFile(QV_NATIVE_PLUGIN);
    ASSERT_GT(native.size(), 4096u);
    const Case cases[] = {
        {"empty", {}, "is empty, not a plug-in"},
        {"text", Bytes("hello, world"), "is neither a Windows DLL (PE, starting with MZ) nor an ELF shared library; it starts with hello, w"},
        {"control bytes", Bytes("\x1b[2J\r\n\x90\x01"), "it starts with \\x1b[2J\\x0d\\x0a\\x90\\x01"},
        // A Windows DLL cut short is judged a DLL, and its own reader says what is missing.
        {"DLL cut in its MZ header", Bytes("MZ\x90"), "not a PE file: 3 bytes, fewer than an MZ header"},
        {"DLL cut before its PE header", CutDll(), "malformed PE header at 0x80: reads past the end"},
        {"ELF header only", std::vector<uint8_t>(native.begin(), native.begin() + 40), "damaged or cut short ELF file"},
        {"ELF without its last segment's bytes", std::vector<uint8_t>(native.begin(), native.begin() + LoadedEnd(native) - 1),
         "damaged or cut short ELF file: segment"},
        {"program headers past the end",
         NativeLibrary([](auto& b) { reinterpret_cast<Elf64_Ehdr*>(b.data())->e_phoff = b.size() - 8; }),
         "the program headers end at"},
        {"32-bit ELF", NativeLibrary([](auto& b) { b[EI_CLASS] = ELFCLASS32; }), "is not a 64-bit ELF file"},
        // A library in the other byte order than this machine's.
        {"ELF of the other byte order",
         NativeLibrary([](auto& b) { b[EI_DATA] = b[EI_DATA] == ELFDATA2LSB ? ELFDATA2MSB : ELFDATA2LSB; }),
         native[EI_DATA] == ELFDATA2LSB ? "is not a little-endian ELF file" : "is not a big-endian ELF file"},
    };
    for (const Case& c : cases) {
        const std::string path = qvtest::WriteFixture("judged.so", c.bytes);
        const std::string error = qvtest::ErrorOf([&] { qvhost::LoadPlugin(path); });
        EXPECT_NE(error.find(path + ": "), std::string::npos) << c.what << ": " << error;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
        EXPECT_EQ(error.find("invalid ELF header"), std::string::npos) << c.what << ": " << error;
        std::remove(path.c_str());
    }
    EXPECT_NE(qvtest::ErrorOf([] { qvhost::LoadPlugin("/nowhere/qv_gray.so"); }).find("cannot open plug-in /nowhere/qv_gray.so"),
              std::string::npos);
    const std::string folder = qvtest::ErrorOf([] { qvhost::LoadPlugin(testing::TempDir()); });
    EXPECT_NE(folder.find(": is a folder, not a plug-in"), std::string::npos) << folder;
}

// "name.so" is the file in the current folder, never a library of that name elsewhere.
TEST(PluginFile, NameWithoutASlashIsAFileInTheCurrentFolder) {
    const std::filesystem::path folder = testing::TempDir() + "qv_cwd_" + std::to_string(getpid());
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(QV_NATIVE_PLUGIN, folder / "libqv_gray_copy.so");
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    std::string error;
    size_t sliders = 0;
    try {
        sliders = qvhost::LoadPlugin("libqv_gray_copy.so")->Table().sliders.size();
    } catch (const std::exception& e) {
        error = e.what();
    }
    const std::string libc = qvtest::ErrorOf([] { qvhost::LoadPlugin("libc.so.6"); });
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(folder);
    EXPECT_EQ(error, "");
    EXPECT_EQ(sliders, 3u);
    EXPECT_NE(libc.find("cannot open plug-in libc.so.6"), std::string::npos) << libc;
}

TEST(EscapeBytes, ShowsOnlyPrintableAsciiAsItIs) {
    struct Case {
        std::string in;
        size_t max;
        std::string out;
    };
    const Case cases[] = {
        {"GetFilterTable", 256, "GetFilterTable"},
        {std::string("a\0b", 3), 256, "a\\x00b"},
        {"\x1b[31m\x7f\x80\xff", 256, "\\x1b[31m\\x7f\\x80\\xff"},
        {"back\\slash\n", 256, "back\\\\slash\\x0a"},
        {"\x83\x4A\x81\x5B", 256, "\\x83J\\x81["},
        {"C444\r\n\t", 256, "C444\\x0d\\x0a\\x09"},
        {"\x1b]0;owned\x07", 256, "\\x1b]0;owned\\x07"},
        {"\xe7\x81\xb0", 256, "\\xe7\\x81\\xb0"},
        {"abcdef", 3, "abc..."},
        {"abc", 3, "abc"},
        {"", 256, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(qvhost::EscapeBytes(c.in, c.max), c.out) << c.out;
}

// Offsets and addresses in messages: every bit shown, padded only when asked.
TEST(Hex, ShowsEveryDigitPaddedToTheWidthAsked) {
    struct Case {
        uint64_t value;
        int minDigits;
        const char* out;
    };
    const Case cases[] = {
        {0, 1, "0x0"},
        {0, 8, "0x00000000"},
        {0x80, 1, "0x80"},
        {0xABCDEF, 1, "0xabcdef"},
        {0x300040, 8, "0x00300040"},
        {0xFFFFFFFF, 8, "0xffffffff"},
        {0x123456789, 8, "0x123456789"},  // past 32 bits: nothing dropped
        {0x7FFF'FFFF'F000, 8, "0x7ffffffff000"},
        {UINT64_MAX, 1, "0xffffffffffffffff"},
    };
    for (const Case& c : cases) EXPECT_EQ(qvhost::Hex(c.value, c.minDigits), c.out) << c.out;
}

}  // namespace
