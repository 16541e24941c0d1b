// The system's own thread and lock calls, so that no thread library comes
// along (winpthreads) and nothing throws: Windows' (<windows.h>, lean and
// without its min and max macros) or POSIX threads from the C library.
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
