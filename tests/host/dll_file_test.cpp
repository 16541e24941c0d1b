// The shipping qv_gray.dll as a file: what a user's host application sees
// before running any of it. Read twice, with binutils' objdump for i686
// Windows and with the stand-in host's own PE parser, which must agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>

#include "host/pe_image.h"

namespace {

// Output of a command; fails the test when it cannot run.
std::string RunCommand(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "cannot run " << command;
        return out;
    }
    std::array<char, 4096> buffer;
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
    EXPECT_EQ(pclose(pipe), 0) << command;
    return out;
}

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

class DllFile : public testing::Test {
protected:
    void SetUp() override {
        if (std::string(QV_GRAY_DLL).empty()) GTEST_SKIP() << "no DLL built (QV_GRAY_DLL is not set)";
    }
    std::string Objdump(const std::string& options) {
        return RunCommand(std::string(QV_OBJDUMP) + " " + options + " '" + QV_GRAY_DLL + "' 2>&1");
    }
};

TEST_F(DllFile, IsA32BitX86Dll) {
    const std::string header = Objdump("-p");
    EXPECT_NE(header.find("file format pei-i386"), std::string::npos);
    EXPECT_TRUE(std::regex_search(header, std::regex(R"(Magic\s+010b\s+\(PE32\))")));
    EXPECT_TRUE(std::regex_search(header, std::regex(R"(Characteristics 0x[0-9a-f]+\n(\t.*\n)*\tDLL\n)")));
    EXPECT_NE(Objdump("-f").find("architecture: i386"), std::string::npos);

    const qvhost::PeImage pe = qvhost::ParsePeFile(QV_GRAY_DLL);
    EXPECT_EQ(pe.machine, qvhost::kPeMachineI386);
    EXPECT_TRUE(pe.IsDll());
    EXPECT_NE(pe.entryPointRva, 0u);
    EXPECT_EQ(pe.tlsCallbackCount, 0u);
    EXPECT_FALSE(pe.relocations.empty()) << "the DLL must load at any base";
}

TEST_F(DllFile, ExportsGetFilterTableAloneUndecoratedAtOrdinalOne) {
    const std::string header = Objdump("-p");
    EXPECT_TRUE(std::regex_search(header, std::regex(R"(Name\s+[0-9a-f]+ qv_gray\.dll\n)")));
    // The export address table and the name table, as objdump prints them.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(header, m, std::regex(R"(Ordinal Base (\d+)\n)")));
    const int ordinalBase = std::stoi(m[1]);
    const std::regex address(R"(\[\s*\d+\] \+base\[\s*(\d+)\] [0-9a-f]+ Export RVA)");
    const auto addresses =
        std::distance(std::sregex_iterator(header.begin(), header.end(), address), std::sregex_iterator());
    EXPECT_EQ(addresses, 1);
    const size_t names = header.find("[Ordinal/Name Pointer] Table");
    ASSERT_NE(names, std::string::npos);
    std::istringstream lines(header.substr(names));
    std::string line;
    std::getline(lines, line);
    std::vector<std::string> exported;
    while (std::getline(lines, line) && !line.empty()) exported.push_back(line);
    ASSERT_EQ(exported.size(), 1u);
    EXPECT_TRUE(std::regex_match(exported[0], std::regex(R"(\s*\[\s*0\] GetFilterTable)"))) << exported[0];
    EXPECT_EQ(ordinalBase, 1);

    const qvhost::PeImage pe = qvhost::ParsePeFile(QV_GRAY_DLL);
    EXPECT_EQ(pe.exportDllName, "qv_gray.dll");
    ASSERT_EQ(pe.exports.size(), 1u);
    EXPECT_EQ(pe.exports[0].name, "GetFilterTable");
    EXPECT_EQ(pe.exports[0].ordinal, 1u);
    EXPECT_TRUE(pe.exports[0].forwarder.empty());
}

// Only DLLs every Windows has: no MinGW runtime (libgcc, libstdc++, winpthread).
TEST_F(DllFile, ImportsOnlyFromKernel32AndTheSystemCRuntime) {
    const std::set<std::string> allowed = {"kernel32.dll", "msvcrt.dll"};
    const std::string header = Objdump("-p");
    const std::regex dllName(R"(DLL Name: (\S+))");
    for (auto it = std::sregex_iterator(header.begin(), header.end(), dllName); it != std::sregex_iterator(); ++it) {
        EXPECT_TRUE(allowed.count(Lower((*it)[1]))) << "imports from " << (*it)[1];
    }
    const qvhost::PeImage pe = qvhost::ParsePeFile(QV_GRAY_DLL);
    for (const qvhost::PeImport& imp : pe.imports) {
        EXPECT_TRUE(allowed.count(Lower(imp.dll))) << "imports " << imp.dll << "!" << imp.name;
    }
}

// The filter's arithmetic runs on SSE2, so the host's x87 precision and
// rounding cannot touch it. x87 instructions may only move values: the i386
// calling convention returns float and double in st(0).
TEST_F(DllFile, UsesTheX87UnitOnlyToMoveValues) {
    const std::set<std::string> moves = {"fld", "flds", "fldl", "fldz", "fld1", "fstp", "fstps", "fstpl",
                                         "fst", "fsts", "fstl", "fxch"};
    const std::string code = Objdump("-d --no-show-raw-insn");
    const std::regex instruction(R"(\n\s*[0-9a-f]+:\t(\S+))");
    size_t count = 0;
    std::set<std::string> arithmetic;
    for (auto it = std::sregex_iterator(code.begin(), code.end(), instruction); it != std::sregex_iterator(); ++it) {
        ++count;
        const std::string mnemonic = (*it)[1];
        if (mnemonic[0] == 'f' && !moves.count(mnemonic)) arithmetic.insert(mnemonic);
    }
    EXPECT_GT(count, 500u) << "the disassembly looks empty";
    std::string list;
    for (const std::string& m : arithmetic) list += " " + m;
    EXPECT_TRUE(arithmetic.empty()) << "x87 instructions beyond loads and stores:" << list;
    // SSE2 double arithmetic is there instead.
    EXPECT_NE(code.find("mulsd"), std::string::npos);
    EXPECT_NE(code.find("divsd"), std::string::npos);
}

// The version resource Windows shows in the file's properties: the project's
// version in the fixed part and the texts, a DLL for 32-bit Windows.
TEST_F(DllFile, CarriesTheProjectVersionInAVersionResource) {
    const std::string header = Objdump("-p");
    EXPECT_NE(header.find("Resource Directory [.rsrc]"), std::string::npos);
    EXPECT_TRUE(std::regex_search(header, std::regex(R"(Type Table: .*\n\s*\S+\s+Entry: ID: 0x000010,)")))
        << "no RT_VERSION (16) resource";

    std::ifstream in(QV_GRAY_DLL, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto u32 = [&](size_t at) {
        uint32_t v = 0;
        std::memcpy(&v, file.data() + at, 4);
        return v;
    };
    const size_t fixed = file.find(std::string("\xBD\x04\xEF\xFE", 4));  // VS_FIXEDFILEINFO's signature
    ASSERT_NE(fixed, std::string::npos);
    ASSERT_LE(fixed + 44, file.size());
    const uint32_t ms = (QV_PROJECT_VERSION_MAJOR << 16) | QV_PROJECT_VERSION_MINOR;
    const uint32_t ls = QV_PROJECT_VERSION_PATCH << 16;
    EXPECT_EQ(u32(fixed + 8), ms);
    EXPECT_EQ(u32(fixed + 12), ls);
    EXPECT_EQ(u32(fixed + 16), ms);
    EXPECT_EQ(u32(fixed + 20), ls);
    EXPECT_EQ(u32(fixed + 32), 0x00040004u) << "FILEOS: VOS_NT_WINDOWS32";
    EXPECT_EQ(u32(fixed + 36), 2u) << "FILETYPE: VFT_DLL";

    // A string's key and value as the resource holds them: UTF-16, each ending
    // in a zero, the value aligned to four bytes.
    const auto utf16 = [](const std::string& ascii) {
        std::string out;
        for (char c : ascii) out += {c, '\0'};
        return out + std::string(2, '\0');
    };
    const auto value = [&](const std::string& key) -> std::string {
        const size_t at = file.find(utf16(key));
        if (at == std::string::npos) return "(no " + key + ")";
        size_t p = at + utf16(key).size();
        while (p % 4 != 0 && p + 1 < file.size() && file[p] == '\0' && file[p + 1] == '\0') p += 2;
        std::string text;
        for (; p + 1 < file.size() && (file[p] || file[p + 1]); p += 2) text += file[p + 1] ? '?' : file[p];
        return text;
    };
    const std::string version = std::to_string(QV_PROJECT_VERSION_MAJOR) + "." +
                                std::to_string(QV_PROJECT_VERSION_MINOR) + "." + std::to_string(QV_PROJECT_VERSION_PATCH);
    EXPECT_EQ(value("FileVersion"), version);
    EXPECT_EQ(value("ProductVersion"), version);
    EXPECT_EQ(value("OriginalFilename"), "qv_gray.dll");
    EXPECT_EQ(value("ProductName"), "qv_gray");
    EXPECT_NE(value("FileDescription").find("gray extraction"), std::string::npos) << value("FileDescription");
}

}  // namespace
