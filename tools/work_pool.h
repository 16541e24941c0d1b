// Threads that share the slices of jobs: several threads may hand in jobs at
// once, and each helps with its own job until it is done.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qvtool {

class WorkPool {
public:
    // threads - 1 workers; a caller of Run is the last thread. threads <= 1: no workers.
    explicit WorkPool(int threads);
    ~WorkPool();
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;

    int threads() const { return static_cast<int>(workers_.size()) + 1; }

    // Runs task(0) .. task(count - 1) on the workers and the calling thread and
    // returns when every one has returned. task must not throw.
    void Run(size_t count, const std::function<void(size_t)>& task);

private:
    struct Job {
        Job(const std::function<void(size_t)>* t, size_t n) : task(t), count(n) {}
        const std::function<void(size_t)>* task;
        size_t count, next = 0, done = 0;
        std::condition_variable finished;
    };
    void Work();
    // With the lock held: takes the next slice of job, runs it unlocked, counts it.
    void RunSlice(Job& job, std::unique_lock<std::mutex>& lock);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job*> jobs_;  // jobs with slices not yet taken
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

// The threads that "all cores" means: the processors this process may run on.
int DefaultThreads();

// Asks for large pages over the 2 MiB-aligned part of a large buffer, where
// the system gives them on request: far fewer page faults as it is first written.
void AskForHugePages(void* p, size_t size);

// Runs fn(begin, end) over [0, count) in slices of about sliceSize (a multiple of 8) on pool, or in one call without one.
void ForSlices(WorkPool* pool, size_t count, size_t sliceSize, const std::function<void(size_t, size_t)>& fn);

}  // namespace qvtool
