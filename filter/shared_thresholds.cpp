#include "filter/shared_thresholds.h"

#include <cstdlib>
#include <new>

namespace qv {

struct SharedTable {
    std::atomic<uint32_t> references;
    ThresholdState state;
};

namespace {

void Release(SharedTable* table) {
    if (table && table->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        table->~SharedTable();
        std::free(table);
    }
}

// A spin guard: held only while a pointer is read and its count raised, or
// swapped, never while a table is built or read.
class Busy {
public:
    explicit Busy(std::atomic<bool>& flag) : flag_(flag) {
        while (flag_.exchange(true, std::memory_order_acquire)) {
            while (flag_.load(std::memory_order_relaxed)) {
            }
        }
    }
    ~Busy() { flag_.store(false, std::memory_order_release); }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

private:
    std::atomic<bool>& flag_;
};

}  // namespace

ThresholdsRef::ThresholdsRef(const ThresholdsRef& other) : table_(other.table_) {
    if (table_) table_->references.fetch_add(1, std::memory_order_relaxed);
}

ThresholdsRef& ThresholdsRef::operator=(ThresholdsRef other) noexcept {
    SharedTable* const t = table_;
    table_ = other.table_;
    other.table_ = t;
    return *this;
}

ThresholdsRef::~ThresholdsRef() { Release(table_); }

const ThresholdState& ThresholdsRef::state() const { return table_->state; }

SharedThresholds::~SharedThresholds() { Release(current_); }

ThresholdsRef SharedThresholds::Current() {
    const Busy busy(busy_);
    if (current_) current_->references.fetch_add(1, std::memory_order_relaxed);
    return ThresholdsRef(current_);
}

ThresholdsRef SharedThresholds::For(const int32_t* sliders) {
    int32_t wanted[kSliderCount];  // read once: the caller's array may change meanwhile
    for (int k = 0; k < kSliderCount; ++k) wanted[k] = sliders[k];
    ThresholdsRef current = Current();
    if (current && BuiltFrom(current.state(), wanted)) return current;

    // A zero-filled state has never been built: calloc gives one.
    void* memory = std::calloc(1, sizeof(SharedTable));
    if (!memory) return ThresholdsRef();
    auto* table = new (memory) SharedTable;  // calloc zeroed it: no second fill
    table->references.store(2, std::memory_order_relaxed);  // the holder's and the caller's
    RefreshThresholds(table->state, wanted);
    builds_.fetch_add(1, std::memory_order_relaxed);
    SharedTable* replaced;
    {
        const Busy busy(busy_);
        replaced = current_;
        current_ = table;
    }
    Release(replaced);
    return ThresholdsRef(table);
}

}  // namespace qv
