/*
 * Run puts a Job that lives on the caller's stack into a shared queue; the caller takes its slices
 * itself while workers take slices of the job at the front. A job leaves the queue once its last
 * slice is taken, and its caller waits on the job's own condition until every slice has ended, so
 * no thread touches the Job after Run returns.
 */
#include "tools/work_pool.h"

#include <sched.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

namespace qvtool {

WorkPool::WorkPool(int threads) {
    for (int i = 1; i < threads; ++i) workers_.emplace_back([this] { Work(); });
}

WorkPool::~WorkPool() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
}

void WorkPool::RunSlice(Job& job, std::unique_lock<std::mutex>& lock) {
    const size_t index = job.next++;
    // Removed under the lock as its last slice is taken, so no thread can take an index past
    // count.
    if (job.next == job.count) jobs_.erase(std::find(jobs_.begin(), jobs_.end(), &job));
    lock.unlock();
    (*job.task)(index);
    lock.lock();
    // Only the thread ending the last slice wakes the caller.
    if (++job.done == job.count) job.finished.notify_all();
}

void WorkPool::Run(size_t count, const std::function<void(size_t)>& task) {
    if (count == 0) return;
    if (workers_.empty() || count == 1) {
        for (size_t i = 0; i < count; ++i) task(i);
        return;
    }
    Job job(&task, count);
    std::unique_lock<std::mutex> lock(mutex_);
    jobs_.push_back(&job);
    wake_.notify_all();
    while (job.next < job.count) RunSlice(job, lock);
    job.finished.wait(lock, [&] { return job.done == job.count; });
}

void WorkPool::Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        if (stopping_) return;
        RunSlice(*jobs_.front(), lock);
    }
}

int DefaultThreads() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

void AskForHugePages(void* p, size_t size) {
    // begin rounds up and end rounds down to 2 MiB: p at 4 KiB with size 5 MiB gives begin 2 MiB
    // and end 4 MiB, one 2 MiB range.
    constexpr uintptr_t kHuge = uintptr_t{2} << 20;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + size) & ~(kHuge - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void ForSlices(WorkPool* pool, size_t count, size_t sliceSize, const std::function<void(size_t, size_t)>& fn) {
    // Rounded down to a multiple of 8, at least 8: 20 gives 16, 3 gives 8.
    sliceSize = std::max<size_t>(8, sliceSize / 8 * 8);
    // A ceiling division: 100 items in slices of 16 give 7 slices, the last [96, 100).
    const size_t slices = (count + sliceSize - 1) / sliceSize;
    if (!pool || slices <= 1) {
        fn(0, count);
        return;
    }
    pool->Run(slices, [&](size_t k) { fn(k * sliceSize, std::min(count, (k + 1) * sliceSize)); });
}

}  // namespace qvtool
