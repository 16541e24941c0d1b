// The emulated loader and CPU, on a small DLL laid out byte by byte here, so
// that every relocation, import and export is known in advance.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "host/emulated_module.h"
#include "host/emulated_plugin.h"
#include "tests/host/test_support.h"

namespace {

constexpr uint32_t kPreferredBase = 0x00400000;
constexpr uint32_t kText = 0x1000, kRdata = 0x2000, kData = 0x3000, kReloc = 0x4000;
constexpr uint32_t kConstant = 0xC0FFEE11;

// Functions of the fixture: name, offset in .text, machine code. "@" marks a
// 32-bit address operand (relative to the preferred base) that is relocated.
struct Function {
    const char* name;
    std::vector<uint8_t> code;
    int addressOperand;  // offset of the relocated operand in code, or -1
    uint32_t addressRva;
};

const uint32_t kIatMemset = kData + 0x000;
const std::vector<Function>& Functions() {
    static const std::vector<Function> functions = {
        // Entry point: return TRUE, pop three arguments.
        {"", {0xB8, 1, 0, 0, 0, 0xC2, 12, 0}, -1, 0},
        // cdecl: eax = the pointer stored in .data (itself relocated).
        {"GetPointer", {0xA1, 0, 0, 0, 0, 0xC3}, 1, kData + 0x100},
        // cdecl (dst, n): memset(dst, 0x5A, n) through the import table.
        {"CallMemset",
         {0x8B, 0x44, 0x24, 0x04, 0x8B, 0x4C, 0x24, 0x08, 0x51, 0x6A, 0x5A, 0x50, 0xFF, 0x15, 0, 0, 0, 0, 0x83, 0xC4,
          0x0C, 0xC3},
         14, kIatMemset},
        // stdcall (a, b): a + b.
        {"AddStdcall", {0x8B, 0x44, 0x24, 0x04, 0x03, 0x44, 0x24, 0x08, 0xC2, 0x08, 0x00}, -1, 0},
        // Clobbers EBX.
        {"ClobberEbx", {0xBB, 0, 0, 0, 0, 0xC3}, -1, 0},
        // Leaves a value on the x87 stack.
        {"LeaveX87", {0xD9, 0xE8, 0xC3}, -1, 0},
        // Loads MXCSR from its argument and leaves it so.
        {"SetMxcsr", {0x0F, 0xAE, 0x54, 0x24, 0x04, 0xC3}, -1, 0},
        // Writes to .rdata.
        {"WriteRdata", {0xC7, 0x05, 0, 0, 0, 0, 1, 0, 0, 0, 0xC3}, 2, kRdata + 0x100},
        // eax = EDX of cpuid leaf 1 (feature bits).
        {"CpuidFeatures", {0x53, 0xB8, 1, 0, 0, 0, 0x0F, 0xA2, 0x89, 0xD0, 0x5B, 0xC3}, -1, 0},
        // cdecl (dst, src, n): memcpy(dst, src, n) through the import table.
        {"CallMemcpy",
         {0x8B, 0x44, 0x24, 0x0C, 0x50, 0x8B, 0x44, 0x24, 0x0C, 0x50, 0x8B, 0x44, 0x24, 0x0C, 0x50, 0xFF, 0x15, 0, 0, 0,
          0, 0x83, 0xC4, 0x0C, 0xC3},
         17, kIatMemset + 4},
        // Never returns: jmp to itself.
        {"Spin", {0xEB, 0xFE}, -1, 0},
    };
    return functions;
}
uint32_t FunctionRva(size_t i) { return kText + 0x20 * static_cast<uint32_t>(i); }

void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    Put16(b, at, v);
    Put16(b, at + 2, v >> 16);
}
void PutString(std::vector<uint8_t>& b, size_t at, const std::string& s) { std::memcpy(&b[at], s.c_str(), s.size() + 1); }

struct FixtureOptions {
    std::string secondImport = "memcpy";  // the second MSVCRT import
    std::vector<uint8_t> entryCode;       // in place of the entry point's code, when not empty
    // Relocation blocks added after the fixture's own: page RVA and entries.
    std::vector<std::pair<uint32_t, std::vector<uint16_t>>> extraRelocations;
};

std::vector<uint8_t> FixtureDll(const FixtureOptions& options);

// The fixture DLL's bytes. secondImport names the second MSVCRT import.
std::vector<uint8_t> FixtureDll(const std::string& secondImport = "memcpy") {
    FixtureOptions options;
    options.secondImport = secondImport;
    return FixtureDll(options);
}

std::vector<uint8_t> FixtureDll(const FixtureOptions& options) {
    const std::string& secondImport = options.secondImport;
    // File layout: headers 0x000, .text 0x400, .rdata 0x600 (0x400 bytes), .data 0xA00, .reloc 0xC00.
    std::vector<uint8_t> f(0xE00, 0);
    auto raw = [](uint32_t rva) -> size_t {
        if (rva >= kReloc) return 0xC00 + (rva - kReloc);
        if (rva >= kData) return 0xA00 + (rva - kData);
        if (rva >= kRdata) return 0x600 + (rva - kRdata);
        return 0x400 + (rva - kText);
    };
    PutString(f, 0, "MZ");
    Put32(f, 0x3C, 0x80);
    PutString(f, 0x80, "PE");
    Put16(f, 0x84, 0x014C);   // i386
    Put16(f, 0x86, 4);        // sections
    Put16(f, 0x94, 0xE0);     // optional header size
    Put16(f, 0x96, 0x2102);   // DLL, 32-bit, executable
    const size_t o = 0x98;
    Put16(f, o, 0x010B);
    Put32(f, o + 16, FunctionRva(0));
    Put32(f, o + 28, kPreferredBase);
    Put32(f, o + 32, 0x1000);
    Put32(f, o + 36, 0x200);
    Put32(f, o + 56, 0x5000);
    Put32(f, o + 60, 0x400);
    Put16(f, o + 68, 2);
    Put16(f, o + 70, 0x0140);
    Put32(f, o + 92, 16);
    const size_t dirs = o + 96;
    Put32(f, dirs + 0, kRdata);          // exports
    Put32(f, dirs + 4, 0x100);
    Put32(f, dirs + 8, kRdata + 0x300);  // imports
    Put32(f, dirs + 12, 40);
    Put32(f, dirs + 40, kReloc);         // relocations; size set below

    struct Section {
        const char* name;
        uint32_t rva, rawOffset, rawSize, flags;
    };
    const Section sections[] = {{".text", kText, 0x400, 0x200, 0x60000020},
                                {".rdata", kRdata, 0x600, 0x400, 0x40000040},
                                {".data", kData, 0xA00, 0x200, 0xC0000040},
                                {".reloc", kReloc, 0xC00, 0x200, 0x42000040}};
    for (size_t i = 0; i < 4; ++i) {
        const size_t h = o + 0xE0 + 40 * i;
        PutString(f, h, sections[i].name);
        Put32(f, h + 8, sections[i].rawSize);
        Put32(f, h + 12, sections[i].rva);
        Put32(f, h + 16, sections[i].rawSize);
        Put32(f, h + 20, sections[i].rawOffset);
        Put32(f, h + 36, sections[i].flags);
    }

    // Code, and the relocations it needs.
    std::vector<uint32_t> relocations{kData + 0x100};
    const auto& functions = Functions();
    for (size_t i = 0; i < functions.size(); ++i) {
        const Function& fn = functions[i];
        std::copy(fn.code.begin(), fn.code.end(), f.begin() + static_cast<ptrdiff_t>(raw(FunctionRva(i))));
        if (fn.addressOperand >= 0) {
            Put32(f, raw(FunctionRva(i)) + fn.addressOperand, kPreferredBase + fn.addressRva);
            relocations.push_back(FunctionRva(i) + fn.addressOperand);
        }
    }
    if (!options.entryCode.empty()) {
        std::copy(options.entryCode.begin(), options.entryCode.end(), f.begin() + static_cast<ptrdiff_t>(raw(FunctionRva(0))));
    }
    Put32(f, raw(kRdata + 0x100), kConstant);
    Put32(f, raw(kData + 0x100), kPreferredBase + kRdata + 0x100);

    // Exports: every named function, ordinals from 1, names in ascending order.
    std::vector<std::pair<std::string, uint32_t>> named;
    for (size_t i = 1; i < functions.size(); ++i) named.emplace_back(functions[i].name, FunctionRva(i));
    std::sort(named.begin(), named.end());
    const uint32_t n = static_cast<uint32_t>(named.size());
    Put32(f, raw(kRdata + 12), kRdata + 0x120);
    PutString(f, raw(kRdata + 0x120), "fixture.dll");
    Put32(f, raw(kRdata + 16), 1);
    Put32(f, raw(kRdata + 20), n);
    Put32(f, raw(kRdata + 24), n);
    Put32(f, raw(kRdata + 28), kRdata + 0x40);
    Put32(f, raw(kRdata + 32), kRdata + 0x80);
    Put32(f, raw(kRdata + 36), kRdata + 0xC0);
    for (uint32_t i = 0; i < n; ++i) {
        Put32(f, raw(kRdata + 0x40 + 4 * i), named[i].second);
        Put32(f, raw(kRdata + 0x80 + 4 * i), kRdata + 0x140 + 0x18 * i);
        Put16(f, raw(kRdata + 0xC0 + 2 * i), i);
        PutString(f, raw(kRdata + 0x140 + 0x18 * i), named[i].first);
    }

    // Imports: MSVCRT.dll memset, then secondImport.
    Put32(f, raw(kRdata + 0x300), kRdata + 0x340);       // lookup table
    Put32(f, raw(kRdata + 0x300 + 12), kRdata + 0x360);  // DLL name
    Put32(f, raw(kRdata + 0x300 + 16), kIatMemset);      // address table
    Put32(f, raw(kRdata + 0x340), kRdata + 0x380);
    Put32(f, raw(kRdata + 0x344), kRdata + 0x3A0);
    Put32(f, raw(kIatMemset), kRdata + 0x380);
    Put32(f, raw(kIatMemset + 4), kRdata + 0x3A0);
    PutString(f, raw(kRdata + 0x360), "MSVCRT.dll");
    PutString(f, raw(kRdata + 0x382), "memset");
    PutString(f, raw(kRdata + 0x3A2), secondImport);

    // One relocation block per page.
    std::sort(relocations.begin(), relocations.end());
    size_t at = raw(kReloc);
    for (size_t i = 0; i < relocations.size();) {
        const uint32_t page = relocations[i] & ~0xFFFu;
        size_t j = i;
        std::vector<uint16_t> entries;
        while (j < relocations.size() && (relocations[j] & ~0xFFFu) == page) {
            entries.push_back(static_cast<uint16_t>(0x3000 | (relocations[j++] & 0xFFF)));
        }
        if (entries.size() % 2) entries.push_back(0);  // blocks are whole words
        Put32(f, at, page);
        Put32(f, at + 4, static_cast<uint32_t>(8 + 2 * entries.size()));
        for (size_t k = 0; k < entries.size(); ++k) Put16(f, at + 8 + 2 * k, entries[k]);
        at += 8 + 2 * entries.size();
        i = j;
    }
    for (const auto& [page, entries] : options.extraRelocations) {
        Put32(f, at, page);
        Put32(f, at + 4, static_cast<uint32_t>(8 + 2 * entries.size()));
        for (size_t k = 0; k < entries.size(); ++k) Put16(f, at + 8 + 2 * k, entries[k]);
        at += 8 + 2 * entries.size();
    }
    Put32(f, dirs + 44, static_cast<uint32_t>(at - raw(kReloc)));
    return f;
}


class EmulatedModuleTest : public testing::Test {
protected:
    EmulatedModuleTest() : path_(qvtest::WriteFixture("qv_fixture.dll", FixtureDll())), module_(path_) {}
    qvhost::EmulatedCall Call(const std::string& name, const std::vector<uint32_t>& args = {}) {
        return module_.Call(module_.ExportAddress(name), args);
    }
    std::string path_;
    qvhost::EmulatedModule module_;
};

TEST_F(EmulatedModuleTest, LoadsElsewhereThanPreferredAndAppliesRelocations) {
    EXPECT_NE(module_.Base(), kPreferredBase);
    EXPECT_EQ(module_.AttachCall().returned, 1u);
    EXPECT_EQ(module_.AttachCall().stackPopped, qvhost::EmulatedCall::StdcallPop(3));
    const qvhost::EmulatedCall c = Call("GetPointer");
    EXPECT_EQ(c.returned, module_.Base() + kRdata + 0x100);
    EXPECT_EQ(module_.ReadWord(c.returned), kConstant);
    EXPECT_EQ(module_.ExportAddress("AddStdcall"), module_.Base() + FunctionRva(3));
    EXPECT_NE(qvtest::ErrorOf([&] { module_.ExportAddress("Missing"); }).find("does not export Missing"), std::string::npos);
}

TEST_F(EmulatedModuleTest, ImportsCallIntoTheHost) {
    EXPECT_EQ(module_.BoundImports(), (std::vector<std::string>{"MSVCRT.dll!memset", "MSVCRT.dll!memcpy"}));
    const uint32_t dst = module_.RecordArea() + 0x40;
    const std::vector<uint8_t> before(32, 0x11);
    module_.Write(dst, before.data(), before.size());
    const qvhost::EmulatedCall c = Call("CallMemset", {dst, 20});
    EXPECT_EQ(c.returned, dst);
    EXPECT_EQ(c.stackPopped, qvhost::EmulatedCall::CdeclPop());
    EXPECT_TRUE(c.calleeSavedKept);
    std::vector<uint8_t> expected(32, 0x11);
    std::fill_n(expected.begin(), 20, uint8_t{0x5A});
    EXPECT_EQ(module_.Read(dst, 32), expected);
}

TEST_F(EmulatedModuleTest, ReportsWhatTheCalleeDidToTheStackAndRegisters) {
    struct Case {
        const char* function;
        std::vector<uint32_t> args;
        uint32_t popped;
        bool calleeSaved, controlState;
    };
    const Case cases[] = {
        {"GetPointer", {}, 4, true, true},
        {"AddStdcall", {2, 40}, 12, true, true},
        {"ClobberEbx", {}, 4, false, true},
        {"LeaveX87", {}, 4, true, false},
        {"SetMxcsr", {0x7F80}, 4, true, false},
        {"SetMxcsr", {0x1F80}, 4, true, true},
    };
    for (const Case& c : cases) {
        const qvhost::EmulatedCall r = Call(c.function, c.args);
        EXPECT_EQ(r.stackPopped, c.popped) << c.function;
        EXPECT_EQ(r.calleeSavedKept, c.calleeSaved) << c.function;
        EXPECT_EQ(r.controlStateKept, c.controlState) << c.function;
    }
    EXPECT_EQ(Call("AddStdcall", {2, 40}).returned, 42u);
}

TEST_F(EmulatedModuleTest, FaultsNameTheAccessAndTheInstruction) {
    const std::string error = qvtest::ErrorOf([&] { Call("WriteRdata"); });
    EXPECT_NE(error.find("write to read-only memory"), std::string::npos) << error;
    EXPECT_NE(error.find(path_), std::string::npos) << error;
    // The module stays usable after a fault.
    EXPECT_EQ(Call("AddStdcall", {1, 2}).returned, 3u);
}

TEST_F(EmulatedModuleTest, CpuidRunsAndReportsSse2) {
    const uint32_t features = Call("CpuidFeatures").returned;
    EXPECT_TRUE(features & (1u << 26)) << std::hex << features;  // SSE2
    EXPECT_TRUE(features & (1u << 25)) << std::hex << features;  // SSE
}

TEST(EmulatedModuleLoad, ImportTheHostLacksIsAnErrorNamingIt) {
    const std::string path = qvtest::WriteFixture("qv_fixture_unknown.dll", FixtureDll("Beep"));
    const std::string error = qvtest::ErrorOf([&] { qvhost::EmulatedModule m(path); });
    EXPECT_NE(error.find("MSVCRT.dll!Beep"), std::string::npos) << error;
    EXPECT_EQ(error.find("memset"), std::string::npos) << error;
}

TEST(EmulatedModuleLoad, MalformedFilesAreRefused) {
    struct Case {
        const char* what;
        size_t offset;
        uint32_t value;
        int width;
        const char* message;
    };
    const Case cases[] = {
        {"64-bit image", 0x98, 0x020B, 2, "64-bit"},
        {"another machine", 0x84, 0x8664, 2, "is not i386"},
        {"no PE signature", 0x80, 0x4550 + 1, 2, "no PE signature"},
        {"section beyond the image", 0x98 + 0xE0 + 40 * 3 + 12, 0x4F00, 4, "outside the image"},
        {"import name beyond the image", 0x600 + 0x340, 0x7FFFFFF0, 4, "malformed PE image"},
        {"relocation block overrunning", 0xC00 + 4, 0x1000, 4, "relocation block"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = FixtureDll();
        if (c.width == 2) {
            Put16(bytes, c.offset, c.value);
        } else {
            Put32(bytes, c.offset, c.value);
        }
        const std::string path = qvtest::WriteFixture("qv_fixture_bad.dll", bytes);
        const std::string error = qvtest::ErrorOf([&] { qvhost::EmulatedModule m(path); });
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    }
    std::vector<uint8_t> truncated = FixtureDll();
    truncated.resize(0x500);
    const std::string path = qvtest::WriteFixture("qv_fixture_short.dll", truncated);
    EXPECT_NE(qvtest::ErrorOf([&] { qvhost::EmulatedModule m(path); }), "");
}

TEST(EmulatedModuleLoad, PluginNeedsGetFilterTable) {
    const std::string path = qvtest::WriteFixture("qv_fixture_plugin.dll", FixtureDll());
    EXPECT_TRUE(qvhost::IsPeFile(path));
    const std::string error = qvtest::ErrorOf([&] { qvhost::LoadPlugin(path); });
    EXPECT_NE(error.find("does not export GetFilterTable"), std::string::npos) << error;
}

// ---- hostile files ----

std::string LoadError(const std::vector<uint8_t>& bytes) {
    const std::string path = qvtest::WriteFixture("qv_fixture_hostile.dll", bytes);
    return qvtest::ErrorOf([&] { qvhost::EmulatedModule m(path); });
}

// A base relocation may sit in the image's last four bytes, or in a section's,
// and nowhere later.
TEST(EmulatedModuleRelocations, ReachTheLastWordOfTheImageAndNoFurther) {
    constexpr uint32_t kImageEnd = 0x5000, kRdataEnd = kRdata + 0x400;
    FixtureOptions options;
    options.extraRelocations = {{0x4000, {0x3FFC, 0x0FFE}}, {kRdata, {0x33FC, 0x0000}}};
    std::vector<uint8_t> bytes = FixtureDll(options);
    Put32(bytes, 0x600 + 0x3FC, kPreferredBase + 0x1234);
    const std::string path = qvtest::WriteFixture("qv_fixture_last_word.dll", bytes);
    qvhost::EmulatedModule m(path);
    EXPECT_EQ(m.ReadWord(m.Base() + kImageEnd - 4), m.Base() - kPreferredBase);
    EXPECT_EQ(m.ReadWord(m.Base() + kRdataEnd - 4), m.Base() + 0x1234);
    EXPECT_EQ(m.ReadWord(m.Base() + kImageEnd - 8), 0u);  // the padding entry (type 0) changed nothing

    for (uint16_t past : {0x3FFD, 0x3FFE, 0x3FFF}) {
        options.extraRelocations = {{0x4000, {past, 0}}};
        const std::string error = LoadError(FixtureDll(options));
        EXPECT_NE(error.find("reads past the end"), std::string::npos) << std::hex << past << ": " << error;
    }
}

// Only 32-bit absolute relocations (HIGHLOW) and padding are meaningful in a
// 32-bit x86 image; every other type is refused by number, not misapplied.
TEST(EmulatedModuleRelocations, TypesOtherThanHighLowAreRefused) {
    for (uint16_t type : {1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 15}) {
        FixtureOptions options;
        options.extraRelocations = {{kData, {static_cast<uint16_t>(type << 12 | 0x100), 0}}};
        const std::string error = LoadError(FixtureDll(options));
        EXPECT_NE(error.find("relocation type " + std::to_string(type) + " is not a 32-bit address"), std::string::npos)
            << type << ": " << error;
    }
}

TEST(EmulatedModuleLoad, SectionsThatOverlapAreRefusedAndNamesFromTheFileEscaped) {
    constexpr size_t kSectionTable = 0x98 + 0xE0;
    std::vector<uint8_t> overlap = FixtureDll();
    Put32(overlap, kSectionTable + 40 * 2 + 12, kRdata + 0x200);  // .data inside .rdata
    EXPECT_NE(LoadError(overlap).find("sections .rdata and .data overlap"), std::string::npos) << LoadError(overlap);

    std::vector<uint8_t> named = overlap;
    std::memcpy(&named[kSectionTable + 40 * 2], "\x1b[2J\x01\xff", 6);
    const std::string error = LoadError(named);
    EXPECT_NE(error.find("sections .rdata and \\x1b[2J\\x01\\xff overlap"), std::string::npos) << error;

    const std::string import = LoadError(FixtureDll("Be\x1b\nep"));
    EXPECT_NE(import.find("MSVCRT.dll!Be\\x1b\\x0aep"), std::string::npos) << import;
}

// A PE image of one section at RVA 0x1000 holding data, with the import and
// export directories where given (RVA, size).
std::vector<uint8_t> OneSectionPe(const std::vector<uint8_t>& data, uint32_t importRva, uint32_t importSize,
                                  uint32_t exportRva = 0, uint32_t exportSize = 0) {
    const uint32_t rawSize = static_cast<uint32_t>((data.size() + 0x1FF) & ~size_t{0x1FF});
    std::vector<uint8_t> f(0x400 + rawSize, 0);
    PutString(f, 0, "MZ");
    Put32(f, 0x3C, 0x80);
    PutString(f, 0x80, "PE");
    Put16(f, 0x84, 0x014C);
    Put16(f, 0x86, 1);
    Put16(f, 0x94, 0xE0);
    Put16(f, 0x96, 0x2102);
    const size_t o = 0x98;
    Put16(f, o, 0x010B);
    Put32(f, o + 28, kPreferredBase);
    Put32(f, o + 32, 0x1000);
    Put32(f, o + 36, 0x200);
    Put32(f, o + 56, 0x1000 + ((rawSize + 0xFFF) & ~0xFFFu));
    Put32(f, o + 60, 0x400);
    Put32(f, o + 92, 16);
    Put32(f, o + 96, exportRva);
    Put32(f, o + 100, exportSize);
    Put32(f, o + 104, importRva);
    Put32(f, o + 108, importSize);
    const size_t h = o + 0xE0;
    PutString(f, h, ".data");
    Put32(f, h + 8, rawSize);
    Put32(f, h + 12, 0x1000);
    Put32(f, h + 16, rawSize);
    Put32(f, h + 20, 0x400);
    Put32(f, h + 36, 0xC0000040);
    std::copy(data.begin(), data.end(), f.begin() + 0x400);
    return f;
}

// Import descriptors that all share one lookup table multiply into a number of
// imports out of all proportion to the file: refused with a bound, not listed.
TEST(PeImports, CountsAreBounded) {
    struct Case {
        uint32_t descriptors, entriesEach;
        const char* message;
    };
    const Case cases[] = {{2000, 100, "more than 8192 imported functions"},
                          {1100, 0, "more than 1024 imported DLLs"},
                          {40, 200, ""}};
    for (const Case& c : cases) {
        // Lookup table at 0, DLL name after it, descriptors after that.
        const uint32_t table = 0x1000, name = table + 4 * (c.entriesEach + 1), hint = name + 16;
        const uint32_t descriptors = hint + 16;
        std::vector<uint8_t> data(descriptors - 0x1000 + 20 * (c.descriptors + 1), 0);
        for (uint32_t k = 0; k < c.entriesEach; ++k) Put32(data, 4 * k, hint);
        PutString(data, name - 0x1000, "a.dll");
        PutString(data, hint - 0x1000 + 2, "f");
        for (uint32_t d = 0; d < c.descriptors; ++d) {
            const size_t at = descriptors - 0x1000 + 20 * d;
            Put32(data, at, table);
            Put32(data, at + 12, name);
            Put32(data, at + 16, table);
        }
        const std::vector<uint8_t> file = OneSectionPe(data, descriptors, 20 * (c.descriptors + 1));
        std::string error;
        size_t imports = 0;
        try {
            imports = qvhost::ParsePeImage(file, "many.dll").imports.size();
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        if (*c.message) {
            EXPECT_NE(error.find(c.message), std::string::npos) << c.descriptors << ": " << error;
            EXPECT_LT(error.size(), 200u);
        } else {
            EXPECT_EQ(error, "");
            EXPECT_EQ(imports, size_t{c.descriptors} * c.entriesEach);
        }
    }
}

// Names and ordinals of exports: a second name for a function is an alias,
// a name for an ordinal outside the table or without a function is refused.
TEST(PeExports, NamesFindTheirFunctionsByOrdinal) {
    struct Case {
        std::vector<uint16_t> nameOrdinals;  // for the names "n0", "n1", ...
        const char* message;
    };
    const Case cases[] = {{{2, 0, 2}, ""}, {{0, 3}, "export name n1 points to no function"},
                          {{1}, "export name n0 points to no function"}};
    for (const Case& c : cases) {
        // Three functions, the second (ordinal base + 1) unused.
        std::vector<uint8_t> data(0x400, 0);
        const uint32_t dir = 0x1000, functions = 0x1100, names = 0x1140, ordinals = 0x1180, strings = 0x1200;
        Put32(data, 12, strings + 0x100);
        PutString(data, 0x300, "x.dll");
        Put32(data, 16, 7);
        Put32(data, 20, 3);
        Put32(data, 24, static_cast<uint32_t>(c.nameOrdinals.size()));
        Put32(data, 28, functions);
        Put32(data, 32, names);
        Put32(data, 36, ordinals);
        Put32(data, functions - dir, 0x1350);
        Put32(data, functions - dir + 8, 0x1370);
        for (size_t n = 0; n < c.nameOrdinals.size(); ++n) {
            Put32(data, names - dir + 4 * n, strings + 8 * static_cast<uint32_t>(n));
            Put16(data, ordinals - dir + 2 * n, c.nameOrdinals[n]);
            std::string name(1, 'n');
            name += std::to_string(n);
            PutString(data, strings - dir + 8 * n, name);
        }
        const std::vector<uint8_t> file = OneSectionPe(data, 0, 0, dir, 0x40);
        if (*c.message) {
            const std::string error = qvtest::ErrorOf([&] { qvhost::ParsePeImage(file, "x.dll"); });
            EXPECT_NE(error.find(c.message), std::string::npos) << error;
            continue;
        }
        const qvhost::PeImage pe = qvhost::ParsePeImage(file, "x.dll");
        ASSERT_NE(pe.FindExport("n0"), nullptr);
        ASSERT_NE(pe.FindExport("n1"), nullptr);
        ASSERT_NE(pe.FindExport("n2"), nullptr);
        EXPECT_EQ(pe.FindExport("n0")->rva, 0x1370u);
        EXPECT_EQ(pe.FindExport("n0")->ordinal, 9u);
        EXPECT_EQ(pe.FindExport("n1")->rva, 0x1350u);
        EXPECT_EQ(pe.FindExport("n2")->rva, 0x1370u);
        EXPECT_EQ(pe.exports.size(), 3u);
    }
}

// The host's memset and memcpy work on the guest's memory as the guest sees
// it: the whole range checked first, with the access the guest would need.
TEST_F(EmulatedModuleTest, HostFunctionsCheckTheWholeGuestRangeFirst) {
    const uint32_t record = module_.RecordArea();
    const uint32_t rdata = module_.Base() + kRdata, text = module_.Base() + kText;
    struct Case {
        const char* function;
        std::vector<uint32_t> args;
        const char* message;
    };
    const Case cases[] = {
        {"CallMemset", {record, 0xFFFFFFF0}, "memset in the host: destination 0x00300000 + 4294967280 bytes runs past"},
        {"CallMemset", {record + 0x40, 0x10000000}, "memset in the host: destination 0x00300040 + 268435456 bytes is not mapped"},
        {"CallMemset", {rdata, 16}, "is not writable"},
        {"CallMemcpy", {record, 0x00200000, 16}, "memcpy in the host: source 0x00200000 + 16 bytes is not mapped"},
        {"CallMemcpy", {text, record, 4}, "destination"},
        {"CallMemcpy", {record, 0x00380000, 0xFFFFFF00}, "source"},
    };
    const std::vector<uint8_t> before = module_.Read(record, 0x1000);
    for (const Case& c : cases) {
        const std::string error = qvtest::ErrorOf([&] { Call(c.function, c.args); });
        EXPECT_NE(error.find(c.message), std::string::npos) << c.function << ": " << error;
    }
    EXPECT_EQ(module_.Read(record, 0x1000), before) << "a refused call wrote nothing";
    EXPECT_EQ(module_.Read(rdata + 0x100, 4), (std::vector<uint8_t>{0x11, 0xEE, 0xFF, 0xC0}));
}

// Ranges larger than the host's piece, overlapping both ways, come out as memmove's.
TEST_F(EmulatedModuleTest, HostFunctionsMoveLargeAndOverlappingRanges) {
    constexpr uint32_t kSize = 300000;
    const uint32_t area = module_.FrameArea(kSize);
    std::vector<uint8_t> expected(kSize);
    for (uint32_t i = 0; i < kSize; ++i) expected[i] = static_cast<uint8_t>(i * 7 + i / 251);
    module_.Write(area, expected.data(), kSize);
    struct Case {
        uint32_t dst, src, n;
    };
    const Case cases[] = {{1000, 0, 200000}, {0, 70001, 229999}, {5, 0, kSize - 5}, {0, 0, kSize}, {100, 150000, 65536}};
    for (const Case& c : cases) {
        std::memmove(expected.data() + c.dst, expected.data() + c.src, c.n);
        EXPECT_EQ(Call("CallMemcpy", {area + c.dst, area + c.src, c.n}).returned, area + c.dst);
        ASSERT_EQ(module_.Read(area, kSize), expected) << c.dst << " " << c.src << " " << c.n;
    }
    Call("CallMemset", {area + 3, kSize - 3});
    std::fill(expected.begin() + 3, expected.end(), uint8_t{0x5A});
    EXPECT_EQ(module_.Read(area, kSize), expected);
}

TEST_F(EmulatedModuleTest, CallThatNeverReturnsIsStoppedAtItsBudget) {
    const std::string error =
        qvtest::ErrorOf([&] { module_.Call(module_.ExportAddress("Spin"), {}, "Spin", 50'000); });
    EXPECT_NE(error.find("emulated call to Spin at "), std::string::npos) << error;
    EXPECT_NE(error.find("did not return within its budget of 50 ms of processor time"), std::string::npos) << error;
    // The module stays usable.
    EXPECT_EQ(Call("AddStdcall", {20, 22}).returned, 42u);
}

// An entry point that never returns, or that the emulator library cannot
// translate (it aborts the process that runs it), ends loading with an error
// naming the call; loaded as qv-gray loads it, the host process carries on.
// There the loop runs into qv-gray's own limits: the child's budget of
// processor time or, on a machine too busy to give the child that much
// processor time within the parent's patience, the parent's.
TEST(EmulatedModuleLoad, EntryPointThatHangsOrBreaksTheEmulatorIsAnError) {
    struct Case {
        const char* what;
        std::vector<uint8_t> code;
        bool inProcess;  // safe to run in this process
        bool hangs;
        std::vector<std::string> parts;
    };
    const Case cases[] = {
        {"loop", {0xEB, 0xFE}, true, true, {"the entry point (DLL_PROCESS_ATTACH)"}},
        // unicorn 2.0 prints "tcg fatal error" and aborts on this one; a later version may
        // report it as an error, which is as good.
        {"far call through a register", {0xFF, 0xD8}, false, false, {"the entry point (DLL_PROCESS_ATTACH)"}},
        {"invalid instruction", {0xFF, 0xFF}, true, false, {"the entry point (DLL_PROCESS_ATTACH)", "Invalid instruction"}},
    };
    const std::string overBudget = "did not return within its budget of ";
    for (const Case& c : cases) {
        FixtureOptions options;
        options.entryCode = c.code;
        const std::string path = qvtest::WriteFixture("qv_fixture_entry.dll", FixtureDll(options));
        const std::string isolated = qvtest::ErrorOf([&] { qvhost::LoadPlugin(path); });
        for (const std::string& part : c.parts) EXPECT_NE(isolated.find(part), std::string::npos) << c.what << ": " << isolated;
        if (c.hangs) {
            EXPECT_TRUE(isolated.find(overBudget) != std::string::npos ||
                        isolated.find("did not answer in time and was stopped") != std::string::npos)
                << isolated;
        }
        EXPECT_EQ(isolated.find('\n'), std::string::npos) << isolated;
        if (c.inProcess) {
            qvhost::ModuleOptions options;
            options.entryPointBudgetMicroseconds = 200'000;
            const std::string error = qvtest::ErrorOf([&] { qvhost::EmulatedModule m(path, options); });
            for (const std::string& part : c.parts) EXPECT_NE(error.find(part), std::string::npos) << c.what << ": " << error;
            if (c.hangs) {
                EXPECT_NE(error.find(overBudget + "200 ms of processor time"), std::string::npos) << error;
            }
        }
    }
}

}  // namespace
