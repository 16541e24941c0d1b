// The shipping qv_gray.dll as a file: what a user's host application sees
// before running any of it. Read twice, with binutils' objdump for i686
// Windows and with the stand-in host's own PE parser, which must agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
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

}  // namespace
