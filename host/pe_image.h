// A 32-bit x86 Windows DLL file (PE32, machine i386), parsed for loading.
//
// Parse checks the headers and reads the section table, the export and import
// directories and the base relocations, with every offset and size checked
// against the file or the image, overlapping sections refused and the import
// count bounded, in time linear in the file and the image; a malformed file is
// a std::runtime_error naming the file and the fault (names from the file
// escaped with EscapeBytes). Map lays the image out as the Windows loader
// does (headers, then each section at its address, the rest zero) and applies
// the base relocations for a chosen load address.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qvhost {

inline constexpr uint16_t kPeMachineI386 = 0x014C;

// Section characteristics the loader honours.
inline constexpr uint32_t kPeSectionExecute = 0x20000000;
inline constexpr uint32_t kPeSectionRead = 0x40000000;
inline constexpr uint32_t kPeSectionWrite = 0x80000000;

struct PeSection {
    std::string name;
    uint32_t virtualAddress = 0;  // RVA
    uint32_t virtualSize = 0;
    uint32_t rawOffset = 0;  // in the file
    uint32_t rawSize = 0;
    uint32_t characteristics = 0;

    // Bytes taken from the file; the rest of the section is zero.
    uint32_t Loaded() const;
    // Bytes the section spans in the image (VirtualSize, or SizeOfRawData when that is 0).
    uint32_t Extent() const;
};

struct PeExport {
    std::string name;  // empty for an export by ordinal only
    uint32_t ordinal = 0;
    uint32_t rva = 0;        // the exported address (0 for a forwarder)
    std::string forwarder;   // "DLL.Name" when the export forwards to another DLL
};

struct PeImport {
    std::string dll;   // as written in the file
    std::string name;  // empty when imported by ordinal
    uint16_t ordinal = 0;
    uint32_t iatRva = 0;  // where the loader stores the bound address
};

struct PeImage {
    std::string path;
    uint16_t machine = 0;
    uint16_t characteristics = 0;  // file header
    uint16_t dllCharacteristics = 0;
    uint32_t imageBase = 0;  // preferred load address
    uint32_t sizeOfImage = 0;
    uint32_t sizeOfHeaders = 0;
    uint32_t sectionAlignment = 0;
    uint32_t entryPointRva = 0;  // 0: no entry point
    uint32_t tlsCallbackCount = 0;
    std::vector<PeSection> sections;
    std::string exportDllName;
    std::vector<PeExport> exports;  // by ordinal
    std::vector<PeImport> imports;
    std::vector<uint32_t> relocations;  // RVAs of 32-bit absolute addresses

    bool IsDll() const { return (characteristics & 0x2000) != 0; }

    // The image laid out at base: sizeOfImage bytes, relocated, imports unbound.
    std::vector<uint8_t> Map(uint32_t base) const;

    // The export with this name; nullptr when there is none.
    const PeExport* FindExport(const std::string& name) const;

    std::vector<uint8_t> file;
};

// True when the file starts like a PE file ("MZ" and a "PE\0\0" signature).
bool IsPeFile(const std::string& path);

// Reads and parses a PE32 i386 file. Throws std::runtime_error on any fault.
PeImage ParsePeFile(const std::string& path);
PeImage ParsePeImage(std::vector<uint8_t> file, const std::string& path);

}  // namespace qvhost
