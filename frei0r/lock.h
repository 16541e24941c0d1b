// The plug-in's locks: the C library's POSIX ones, and on Windows the
// system's slim reader/writer locks, so that no thread library comes along
// (winpthreads) and nothing throws.
#pragma once

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace qv::frei0r {

// Shared and exclusive holders; also a plain mutex when only Lock is used.
class RwLock {
public:
#if defined(_WIN32)
    RwLock() { InitializeSRWLock(&lock_); }
    void Lock() { AcquireSRWLockExclusive(&lock_); }
    void Unlock() { ReleaseSRWLockExclusive(&lock_); }
    void LockShared() { AcquireSRWLockShared(&lock_); }
    void UnlockShared() { ReleaseSRWLockShared(&lock_); }
#else
    RwLock() { pthread_rwlock_init(&lock_, nullptr); }
    ~RwLock() { pthread_rwlock_destroy(&lock_); }
    void Lock() { pthread_rwlock_wrlock(&lock_); }
    void Unlock() { pthread_rwlock_unlock(&lock_); }
    void LockShared() { pthread_rwlock_rdlock(&lock_); }
    void UnlockShared() { pthread_rwlock_unlock(&lock_); }
#endif
    RwLock(const RwLock&) = delete;
    RwLock& operator=(const RwLock&) = delete;

private:
#if defined(_WIN32)
    SRWLOCK lock_;
#else
    pthread_rwlock_t lock_;
#endif
};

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
