/*
 * Parses a 32-bit x86 PE file into a PeImage and lays it out as it would sit in memory.
 * ParsePeImage checks the MZ and PE headers, the data directories and the section table against
 * the file and sizeOfImage. It then lays the sections out once and reads exports, imports,
 * relocations and TLS callbacks from that copy, since their addresses are RVAs. Header and
 * directory fields are read through Bytes, which throws a runtime_error naming the path and offset
 * instead of reading past its buffer. PeImage::Map repeats the layout and shifts each recorded
 * relocation by the new base.
 */
#include "host/pe_image.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "host/escape.h"

namespace qvhost {
namespace {

// 256 MiB; a larger sizeOfImage is refused, which bounds what LayOut allocates.
constexpr uint32_t kMaxImageSize = 256u << 20;
// Far more than any plug-in needs; they bound the work and the memory a file can ask for.
constexpr size_t kMaxImportDescriptors = 1024;
constexpr size_t kMaxImports = 8192;
constexpr uint16_t kOptionalMagicPe32 = 0x010B;
constexpr uint16_t kOptionalMagicPe32Plus = 0x020B;
enum Directory : uint32_t { kExportDirectory = 0, kImportDirectory = 1, kRelocationDirectory = 5, kTlsDirectory = 9 };

// The image's little-endian words, whatever the host's byte order.
uint32_t LittleEndian32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
void PutLittleEndian32(uint8_t* p, uint32_t v) {
    for (int k = 0; k < 4; ++k) p[k] = static_cast<uint8_t>(v >> 8 * k);
}

// Little-endian reads from a byte buffer, each checked against its end.
class Bytes {
public:
    Bytes(const std::vector<uint8_t>& data, const std::string& path, const char* what)
        : data_(data), path_(path), what_(what) {}

    uint16_t U16(uint64_t offset) const {
        Check(offset, 2);
        return static_cast<uint16_t>(data_[offset] | data_[offset + 1] << 8);
    }
    uint32_t U32(uint64_t offset) const {
        Check(offset, 4);
        return LittleEndian32(data_.data() + offset);
    }
    // A NUL-terminated string of at most 4096 bytes.
    std::string String(uint64_t offset) const {
        Check(offset, 1);
        const auto begin = data_.begin() + static_cast<ptrdiff_t>(offset);
        // The search stops at the buffer's end or 4096 bytes on, whichever comes first. With no
        // NUL before that the read fails, so a returned string has at most 4095 characters.
        const auto limit = data_.begin() + static_cast<ptrdiff_t>(std::min<uint64_t>(data_.size(), offset + 4096));
        const auto end = std::find(begin, limit, uint8_t{0});
        if (end == limit) Fail("unterminated string", offset);
        return std::string(begin, end);
    }
    void Check(uint64_t offset, uint64_t size) const {
        // Written as size > size() - offset only after offset > size() is ruled out, so a huge
        // offset plus size cannot wrap around and pass.
        if (offset > data_.size() || size > data_.size() - offset) Fail("reads past the end", offset);
    }
    [[noreturn]] void Fail(const std::string& message, uint64_t offset) const {
        throw std::runtime_error(path_ + ": malformed PE " + what_ + " at " + Hex(offset) + ": " + message);
    }

private:
    // References only: the buffer and the path must outlive this Bytes.
    const std::vector<uint8_t>& data_;
    const std::string& path_;
    const char* what_;
};

[[noreturn]] void Fail(const std::string& path, const std::string& message) {
    throw std::runtime_error(path + ": " + message);
}

struct DataDirectory {
    uint32_t rva = 0;
    uint32_t size = 0;
};

// Sections laid out at their addresses; no relocation.
std::vector<uint8_t> LayOut(const PeImage& pe) {
    // Relies on ParsePeImage's checks: each section's Loaded bytes lie in the file, its Extent
    // lies in the image, and Loaded never exceeds Extent. Room beyond the raw data stays zero; for
    // example, virtualSize 0x2000 with rawSize 0x800 copies 0x800 bytes.
    std::vector<uint8_t> image(pe.sizeOfImage, 0);
    std::copy_n(pe.file.begin(), std::min<size_t>(pe.sizeOfHeaders, pe.file.size()), image.begin());
    for (const PeSection& s : pe.sections) {
        std::copy_n(pe.file.begin() + s.rawOffset, s.Loaded(), image.begin() + s.virtualAddress);
    }
    return image;
}

// A function RVA that falls inside the export directory itself points to a forwarder string, not
// code. Example: base 1 and function RVAs {0x1000, 0, 0x2000} give exports with ordinals 1 and 3,
// and byOrdinal {0, none, 1}.
void ReadExports(PeImage& pe, const Bytes& image, DataDirectory dir) {
    if (dir.size == 0) return;
    pe.exportDllName = image.String(image.U32(dir.rva + 12));
    const uint32_t ordinalBase = image.U32(dir.rva + 16);
    const uint32_t functionCount = image.U32(dir.rva + 20);
    const uint32_t nameCount = image.U32(dir.rva + 24);
    const uint32_t functions = image.U32(dir.rva + 28);
    const uint32_t names = image.U32(dir.rva + 32);
    const uint32_t nameOrdinals = image.U32(dir.rva + 36);
    if (functionCount > 65536 || nameCount > functionCount) image.Fail("implausible export counts", dir.rva);
    // byOrdinal[i]: where the function of ordinal base + i sits in pe.exports, or none.
    constexpr size_t kNone = SIZE_MAX;
    std::vector<size_t> byOrdinal(functionCount, kNone);
    for (uint32_t i = 0; i < functionCount; ++i) {
        const uint32_t rva = image.U32(functions + 4ull * i);
        if (rva == 0) continue;  // unused ordinal
        PeExport e;
        e.ordinal = ordinalBase + i;
        if (rva >= dir.rva && rva - dir.rva < dir.size) {
            e.forwarder = image.String(rva);
        } else {
            e.rva = rva;
        }
        byOrdinal[i] = pe.exports.size();
        pe.exports.push_back(e);
    }
    for (uint32_t n = 0; n < nameCount; ++n) {
        // The name-ordinal table holds indices relative to ordinalBase, not ordinals, so they
        // index byOrdinal directly.
        const uint32_t index = image.U16(nameOrdinals + 2ull * n);
        const std::string name = image.String(image.U32(names + 4ull * n));
        if (index >= functionCount || byOrdinal[index] == kNone) {
            image.Fail("export name " + EscapeBytes(name) + " points to no function", names + 4ull * n);
        }
        PeExport& e = pe.exports[byOrdinal[index]];
        if (!e.name.empty()) {
            // A second name for the same function: list it as its own export.
            PeExport alias = e;
            alias.name = name;
            pe.exports.push_back(alias);
        } else {
            e.name = name;
        }
    }
}

// Walks 20-byte descriptors until one whose lookup, name and IAT fields are all zero; the caps and
// Bytes bound the walk, not dir.size. A 32-bit thunk with its top bit set carries the ordinal in
// its low 16 bits; any other thunk is the RVA of a 16-bit hint followed by the name.
void ReadImports(PeImage& pe, const Bytes& image, DataDirectory dir) {
    if (dir.size == 0) return;
    for (uint64_t d = dir.rva;; d += 20) {
        const uint32_t lookup = image.U32(d);
        const uint32_t nameRva = image.U32(d + 12);
        const uint32_t iat = image.U32(d + 16);
        if (lookup == 0 && nameRva == 0 && iat == 0) break;
        // This is checked after the terminator test, so 1024 descriptors plus the terminator pass.
        if ((d - dir.rva) / 20 >= kMaxImportDescriptors) {
            image.Fail("more than " + std::to_string(kMaxImportDescriptors) + " imported DLLs", d);
        }
        const std::string dll = image.String(nameRva);
        const uint32_t table = lookup ? lookup : iat;
        for (uint64_t k = 0;; ++k) {
            const uint32_t entry = image.U32(table + 4 * k);
            if (entry == 0) break;
            if (pe.imports.size() >= kMaxImports) {
                image.Fail("more than " + std::to_string(kMaxImports) + " imported functions", table + 4 * k);
            }
            PeImport imp;
            imp.dll = dll;
            imp.iatRva = static_cast<uint32_t>(iat + 4 * k);
            // iatRva is where the imported address will be written, so it must lie in the image
            // even when the names come from the lookup table.
            image.Check(imp.iatRva, 4);
            if (entry & 0x80000000u) {
                imp.ordinal = static_cast<uint16_t>(entry & 0xFFFF);
            } else {
                imp.ordinal = image.U16(entry);  // the hint
                imp.name = image.String(entry + 2ull);
            }
            pe.imports.push_back(imp);
        }
    }
}

// With a size under 8 the loop does not run, so no empty-directory test is needed. Each block
// holds a page RVA and a size that counts its own 8-byte header; a size below 8 is refused, which
// also stops a zero size from stalling the walk. Example: page 0x3000 with entry 0x3A10 is type 3
// and records RVA 0x3A10.
void ReadRelocations(PeImage& pe, const Bytes& image, DataDirectory dir) {
    const uint64_t end = uint64_t{dir.rva} + dir.size;
    for (uint64_t block = dir.rva; block + 8 <= end;) {
        const uint32_t page = image.U32(block);
        const uint32_t blockSize = image.U32(block + 4);
        if (blockSize < 8 || block + blockSize > end) image.Fail("bad relocation block size", block);
        for (uint64_t e = block + 8; e + 2 <= block + blockSize; e += 2) {
            const uint16_t entry = image.U16(e);
            const unsigned type = entry >> 12;
            if (type == 0) continue;  // padding
            if (type != 3) image.Fail("relocation type " + std::to_string(type) + " is not a 32-bit address", e);
            const uint32_t rva = page + (entry & 0xFFFu);
            image.Check(rva, 4);
            pe.relocations.push_back(rva);
        }
        block += blockSize;
    }
}

// The field at offset 12 holds the callback array as an address at imageBase. A value below
// imageBase wraps to a huge RVA that Bytes refuses. Counting stops at the first zero entry, and an
// array without one fails at the image's end.
void ReadTls(PeImage& pe, const Bytes& image, DataDirectory dir) {
    if (dir.size == 0) return;
    const uint32_t callbacks = image.U32(dir.rva + 12);  // an address at the preferred base
    if (callbacks == 0) return;
    const uint64_t rva = uint64_t{callbacks} - pe.imageBase;
    while (image.U32(rva + 4ull * pe.tlsCallbackCount) != 0) ++pe.tlsCallbackCount;
}

}  // namespace

// Expects a PeImage from ParsePeImage, whose relocation RVAs were checked against an image of this
// size. The delta wraps modulo 2^32: imageBase 0x10000000 and base 0x00400000 give 0xF0400000,
// which turns 0x10001234 into 0x00401234.
std::vector<uint8_t> PeImage::Map(uint32_t base) const {
    std::vector<uint8_t> image = LayOut(*this);
    const uint32_t delta = base - imageBase;
    for (uint32_t rva : relocations) PutLittleEndian32(image.data() + rva, LittleEndian32(image.data() + rva) + delta);
    return image;
}

// A virtualSize of zero means rawSize. Loaded is what comes from the file; Extent is the room in
// the image. Example: rawSize 0x600 with virtualSize 0x400 loads 0x400 bytes.
uint32_t PeSection::Loaded() const { return std::min(rawSize, virtualSize ? virtualSize : rawSize); }
uint32_t PeSection::Extent() const { return virtualSize ? virtualSize : rawSize; }

const PeExport* PeImage::FindExport(const std::string& name) const {
    for (const PeExport& e : exports) {
        if (e.name == name) return &e;
    }
    return nullptr;
}

// Returns false, without throwing, for a file that cannot be read, is shorter than 64 bytes, or
// lacks either signature.
bool IsPeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char head[64] = {};
    if (!in.read(head, sizeof head) || head[0] != 'M' || head[1] != 'Z') return false;
    const uint32_t peOffset = LittleEndian32(reinterpret_cast<const uint8_t*>(head) + 0x3C);
    char signature[4] = {};
    in.seekg(peOffset);
    return in.read(signature, 4) && std::memcmp(signature, "PE\0\0", 4) == 0;
}

PeImage ParsePeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) Fail(path, "cannot open");
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return ParsePeImage(std::move(file), path);
}

PeImage ParsePeImage(std::vector<uint8_t> file, const std::string& path) {
    PeImage pe;
    pe.path = path;
    pe.file = std::move(file);
    const Bytes f(pe.file, path, "header");
    if (pe.file.size() < 64) Fail(path, "not a PE file: " + std::to_string(pe.file.size()) + " bytes, fewer than an MZ header");
    if (f.U16(0) != 0x5A4D) Fail(path, "not a PE file (no MZ header)");
    const uint32_t peOffset = f.U32(0x3C);
    if (f.U32(peOffset) != 0x00004550) Fail(path, "not a PE file (no PE signature)");
    const uint64_t fileHeader = uint64_t{peOffset} + 4;
    pe.machine = f.U16(fileHeader);
    const uint16_t sectionCount = f.U16(fileHeader + 2);
    const uint16_t optionalSize = f.U16(fileHeader + 16);
    pe.characteristics = f.U16(fileHeader + 18);
    const uint64_t opt = fileHeader + 20;
    const uint16_t magic = f.U16(opt);
    if (magic == kOptionalMagicPe32Plus) Fail(path, "is a 64-bit (PE32+) image; plug-ins are 32-bit x86");
    if (magic != kOptionalMagicPe32) Fail(path, "unknown optional header magic " + Hex(magic));
    if (pe.machine != kPeMachineI386) Fail(path, "machine " + Hex(pe.machine) + " is not i386");
    pe.entryPointRva = f.U32(opt + 16);
    pe.imageBase = f.U32(opt + 28);
    pe.sectionAlignment = f.U32(opt + 32);
    pe.sizeOfImage = f.U32(opt + 56);
    pe.sizeOfHeaders = f.U32(opt + 60);
    pe.dllCharacteristics = f.U16(opt + 70);
    // At most 16 directories are read, the size of dirs. The optional header must hold 96 bytes
    // plus 8 per directory, for example 224 bytes for 16. Entries past the count keep rva 0 and
    // size 0 and are skipped as absent.
    const uint32_t directoryCount = std::min<uint32_t>(f.U32(opt + 92), 16);
    if (optionalSize < 96 + 8 * directoryCount) Fail(path, "optional header too small");
    if (pe.sizeOfImage == 0 || pe.sizeOfImage > kMaxImageSize) Fail(path, "implausible image size");
    if (pe.sizeOfHeaders > pe.sizeOfImage) Fail(path, "headers larger than the image");
    DataDirectory dirs[16];
    for (uint32_t i = 0; i < directoryCount; ++i) {
        dirs[i] = {f.U32(opt + 96 + 8 * i), f.U32(opt + 100 + 8 * i)};
        if (dirs[i].size != 0 && uint64_t{dirs[i].rva} + dirs[i].size > pe.sizeOfImage) {
            Fail(path, "data directory " + std::to_string(i) + " lies outside the image");
        }
    }

    const uint64_t table = opt + optionalSize;
    for (uint16_t i = 0; i < sectionCount; ++i) {
        const uint64_t h = table + 40ull * i;
        f.Check(h, 40);
        PeSection s;
        // The 8-byte name field need not end in a NUL: strlen trims the padding, and an
        // 8-character name keeps all 8.
        s.name.assign(reinterpret_cast<const char*>(pe.file.data() + h), 8);
        s.name.resize(std::strlen(s.name.c_str()));
        s.virtualSize = f.U32(h + 8);
        s.virtualAddress = f.U32(h + 12);
        s.rawSize = f.U32(h + 16);
        s.rawOffset = f.U32(h + 20);
        s.characteristics = f.U32(h + 36);
        if (uint64_t{s.virtualAddress} + s.Extent() > pe.sizeOfImage || s.virtualAddress < pe.sizeOfHeaders) {
            Fail(path, "section " + EscapeBytes(s.name) + " lies outside the image");
        }
        if (s.Loaded() != 0) f.Check(s.rawOffset, s.Loaded());
        pe.sections.push_back(s);
    }
    // The pointers are taken after every push_back, so they stay valid. Once sorted by address,
    // only neighbours need comparing: a section at 0x1000 with extent 0x1800 ends at 0x2800 and
    // overlaps one at 0x2000.
    std::vector<const PeSection*> byAddress;
    for (const PeSection& s : pe.sections) byAddress.push_back(&s);
    std::sort(byAddress.begin(), byAddress.end(),
              [](const PeSection* a, const PeSection* b) { return a->virtualAddress < b->virtualAddress; });
    for (size_t i = 1; i < byAddress.size(); ++i) {
        const PeSection& a = *byAddress[i - 1];
        const PeSection& b = *byAddress[i];
        if (uint64_t{a.virtualAddress} + a.Extent() > b.virtualAddress) {
            Fail(path, "sections " + EscapeBytes(a.name) + " and " + EscapeBytes(b.name) + " overlap");
        }
    }

    // The directories are read through RVAs, so they are read from the laid-out copy, which is
    // dropped when parsing ends.
    const std::vector<uint8_t> laidOut = LayOut(pe);
    const Bytes image(laidOut, path, "image");
    ReadExports(pe, image, dirs[kExportDirectory]);
    ReadImports(pe, image, dirs[kImportDirectory]);
    ReadRelocations(pe, image, dirs[kRelocationDirectory]);
    ReadTls(pe, image, dirs[kTlsDirectory]);
    if (pe.entryPointRva >= pe.sizeOfImage) Fail(path, "entry point lies outside the image");
    return pe;
}

}  // namespace qvhost
