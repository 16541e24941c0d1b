// Thresholds shared between threads: an immutable table, replaced whole.
//
// A table is built once from one set of sliders and never written after. A
// holder hands out references to the current one; a refresh to other sliders
// builds a new table beside it (no reader waits for the build) and swaps it
// in, and every reader keeps the table it took until it lets it go. The last
// reference frees a table. Memory comes from malloc; nothing throws.
#pragma once

#include <atomic>
#include <cstdint>

#include "filter/threshold_table.h"

namespace qv {

// One immutable table and its reference count.
struct SharedTable;

// A reference to one table (or none): copyable, each copy holding the table.
class ThresholdsRef {
public:
    ThresholdsRef() = default;
    ThresholdsRef(const ThresholdsRef& other);
    ThresholdsRef(ThresholdsRef&& other) noexcept : table_(other.table_) { other.table_ = nullptr; }
    ThresholdsRef& operator=(ThresholdsRef other) noexcept;
    ~ThresholdsRef();

    explicit operator bool() const { return table_ != nullptr; }
    const ThresholdState& state() const;
    Thresholds thresholds() const { return ThresholdsOf(state()); }

private:
    friend class SharedThresholds;
    explicit ThresholdsRef(SharedTable* table) : table_(table) {}
    SharedTable* table_ = nullptr;
};

// The current table of one filter instance. A zero-initialised holder is
// valid and holds none; For builds the first.
class SharedThresholds {
public:
    SharedThresholds() = default;
    SharedThresholds(const SharedThresholds&) = delete;
    SharedThresholds& operator=(const SharedThresholds&) = delete;
    ~SharedThresholds();

    // The table built from sliders (kSliderCount values): the current one when
    // it was built from them, else a new one, which becomes the current one.
    // Empty when there is no memory for it. Safe on any thread.
    ThresholdsRef For(const int32_t* sliders);

    // Tables built by this holder so far.
    uint64_t builds() const { return builds_.load(std::memory_order_relaxed); }

private:
    ThresholdsRef Current();

    std::atomic<bool> busy_{false};  // guards current_ while a reference is taken or swapped
    SharedTable* current_ = nullptr;
    std::atomic<uint64_t> builds_{0};
};

}  // namespace qv
