/*
 * Presents a DLL running in the emulated CPU through the Plugin interface. The constructor calls
 * the GetFilterTable export, copies qv::kFilterTableWords words of the table it returns, and
 * builds a TableInfo from them by reading names, labels and value arrays out of emulated memory.
 * Each frame call writes into the record area a copy of those words, the slider and check values,
 * and a six-word frame description. It then places the pixels in the frame area, or uses them
 * where they lie when they are already in a shared one, calls the table's callback, and copies the
 * pixels back. Every call goes through CallChecked, which holds the callee to the caller-cleans-up
 * rules and keeps the last result.
 */
#include "host/emulated_plugin.h"

#include <stdexcept>

namespace qvhost {
namespace {

// Record area layout: the filter record, the value arrays (room for the most
// a table may have), the FrameInfo; all within the area's one page.
constexpr uint32_t kRecordOffset = 0x000;
// The value arrays start at 0x100, after the record, and each has room for kMaxControls 32-bit
// values; the frame description follows them, and the assert keeps all three inside the 4 KiB
// record area.
constexpr uint32_t kSlidersOffset = 0x100;
constexpr uint32_t kChecksOffset = kSlidersOffset + 4 * kMaxControls;
constexpr uint32_t kFrameInfoOffset = kChecksOffset + 4 * kMaxControls;
static_assert(kFrameInfoOffset + 6 * 4 <= 0x1000);

// Reads count consecutive 32-bit words starting at address, as signed values; a count of 0 gives
// an empty vector.
std::vector<int32_t> ReadInts(const EmulatedModule& m, uint32_t address, uint32_t count) {
    std::vector<int32_t> v;
    for (uint32_t i = 0; i < count; ++i) v.push_back(static_cast<int32_t>(m.ReadWord(address + 4 * i)));
    return v;
}

}  // namespace

EmulatedPlugin::EmulatedPlugin(const std::string& path, FloatingPointState fp)
    : EmulatedPlugin(path, ModuleOptions::With(fp)) {}

EmulatedPlugin::EmulatedPlugin(const std::string& path, ModuleOptions options) : module_(path, std::move(options)) {
    getFilterTable_ = module_.ExportAddress("GetFilterTable");
    // The call's EAX is taken as the guest address of the table; a null address rejects the
    // plug-in.
    table_ = CallChecked(getFilterTable_, {}, "GetFilterTable").returned;
    if (table_ == 0) throw std::runtime_error(path + ": GetFilterTable returned no table");
    for (uint32_t i = 0; i < qv::kFilterTableWords; ++i) words_.push_back(module_.ReadWord(table_ + 4 * i));
    // Word 12 is the frame callback that CallFrameCallback calls; a table without it is rejected.
    if (words_[12] == 0) throw std::runtime_error(path + ": has no callback in its table");

    info_.words.assign(words_.begin(), words_.end());
    info_.name = words_[3] ? module_.ReadString(words_[3]) : "";
    info_.information = words_[21] ? module_.ReadString(words_[21]) : "";
    // Words 4 and 9 are the slider and check box counts. Bounding them by kMaxControls keeps the
    // values CallFrameCallback writes inside their slots in the record area.
    const uint32_t sliders = words_[4];
    const uint32_t checks = words_[9];
    if (sliders > kMaxControls || checks > kMaxControls) {
        throw std::runtime_error(path + ": implausible slider or check box count in its table");
    }
    if (sliders) {
        const auto defaults = ReadInts(module_, words_[6], sliders);
        const auto minimums = ReadInts(module_, words_[7], sliders);
        const auto maximums = ReadInts(module_, words_[8], sliders);
        for (uint32_t i = 0; i < sliders; ++i) {
            // Word 5 points at an array of label pointers, one per slider; words 6, 7 and 8 point
            // at the default, minimum and maximum arrays read above.
            info_.sliders.push_back({module_.ReadString(module_.ReadWord(words_[5] + 4 * i)), defaults[i],
                                     minimums[i], maximums[i]});
        }
    }
    if (checks) {
        const auto defaults = ReadInts(module_, words_[11], checks);
        for (uint32_t i = 0; i < checks; ++i) {
            // Word 10 points at the check box label pointers, and word 11 at their defaults.
            info_.checks.push_back({module_.ReadString(module_.ReadWord(words_[10] + 4 * i)), defaults[i]});
        }
    }
}

EmulatedCall EmulatedPlugin::CallChecked(uint32_t address, const std::vector<uint32_t>& args, const char* what,
                                         uint64_t budgetMicroseconds) {
    last_ = module_.Call(address, args, what, budgetMicroseconds);
    const std::string where = module_.Image().path + ": " + what;
    // Under caller-cleans-up only the return address goes, so stackPopped must equal CdeclPop(),
    // which is 4. A stdcall callback with two arguments would pop 12 and is rejected here.
    if (last_.stackPopped != EmulatedCall::CdeclPop()) {
        throw std::runtime_error(where + " removed " + std::to_string(last_.stackPopped) +
                                 " bytes from the stack; the caller cleans up, so only the return address (4) may go");
    }
    if (!last_.calleeSavedKept) throw std::runtime_error(where + " did not keep EBX, ESI, EDI, EBP and the direction flag");
    if (!last_.controlStateKept) {
        throw std::runtime_error(where + " left the x87 or SSE control state changed, or values on the x87 stack");
    }
    return last_;
}

// Calls GetFilterTable again, so the address is what the plug-in returns now, not the table_ read
// at load.
uint64_t EmulatedPlugin::TableAddress() { return CallChecked(getFilterTable_, {}, "GetFilterTable").returned; }

int32_t EmulatedPlugin::CallFrameCallback(const int32_t* sliders, const int32_t* checks, const FrameView& frame) {
    const uint32_t area = module_.RecordArea();
    // Only as many values as the table declares are copied, so the caller's arrays need at least
    // that many entries.
    module_.Write(area + kSlidersOffset, sliders, info_.sliders.size() * 4);
    module_.Write(area + kChecksOffset, checks, info_.checks.size() * 4);
    // Each call starts from the words read at load, with words 17 and 18 pointed at this call's
    // value arrays.
    std::vector<uint32_t> record = words_;
    record[17] = area + kSlidersOffset;
    record[18] = area + kChecksOffset;
    module_.Write(area + kRecordOffset, record.data(), record.size() * 4);

    const size_t bytes = frame.bufferPixels * sizeof(Pixel);
    // A frame already in a shared frame area is processed where it lies.
    const uint32_t shared = module_.SharedFrameAddress(frame.buffer, bytes);
    const uint32_t pixels = shared ? shared : module_.FrameArea(bytes);
    if (!shared) module_.Write(pixels, frame.buffer, bytes);
    // The frame description holds the buffer's guest address in its second word, then width,
    // height and pitch; the first and third words are zero.
    const uint32_t info[6] = {0, pixels, 0, static_cast<uint32_t>(frame.width), static_cast<uint32_t>(frame.height),
                              static_cast<uint32_t>(frame.pitch)};
    module_.Write(area + kFrameInfoOffset, info, sizeof info);

    // Both arguments are guest addresses in the record area. The budget grows with the pixel
    // count: 1,000,000 pixels allow 10 s plus 2 s.
    const EmulatedCall r = CallChecked(words_[12], {area + kRecordOffset, area + kFrameInfoOffset}, "ProcessFrame",
                                       FrameCallBudget(frame.bufferPixels));
    // A shared buffer was changed in place, and an empty frame has nothing to copy back.
    if (bytes && !shared) {
        const std::vector<uint8_t> out = module_.Read(pixels, bytes);
        std::copy(out.begin(), out.end(), reinterpret_cast<uint8_t*>(frame.buffer));
    }
    return static_cast<int32_t>(r.returned);
}

std::unique_ptr<Plugin> LoadEmulatedPlugin(const std::string& path, FloatingPointState fp) {
    return std::make_unique<EmulatedPlugin>(path, fp);
}

}  // namespace qvhost
