// The plug-in's lock: the C library's POSIX ones, and on Windows the
// system's slim reader/writer locks, so that no thread library comes along
// (winpthreads) and nothing throws.
#pragma once

#include "filter/system_threads.h"

namespace qv::frei0r {

class Mutex {
public:
#if defined(_WIN32)
    Mutex() { InitializeSRWLock(&lock_); }
    void Lock() { AcquireSRWLockExclusive(&lock_); }
    void Unlock() { ReleaseSRWLockExclusive(&lock_); }
#else
    Mutex() { pthread_mutex_init(&lock_, nullptr); }
    ~Mutex() { pthread_mutex_destroy(&lock_); }
    void Lock() { pthread_mutex_lock(&lock_); }
    void Unlock() { pthread_mutex_unlock(&lock_); }
#endif
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

private:
#if defined(_WIN32)
    SRWLOCK lock_;
#else
    pthread_mutex_t lock_;
#endif
};

}  // namespace qv::frei0r
