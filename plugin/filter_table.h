// The library's one export: the static description of the filter.
#pragma once

#include "plugin/host_records.h"

#if defined(_WIN32)
#define QV_EXPORT  // exported through qv_gray.def, undecorated, ordinal 1
#else
#define QV_EXPORT __attribute__((visibility("default")))
#endif

namespace qv {
inline constexpr uintptr_t kFilterFlags = 0x00040000;
}

extern "C" {
// Address of the one FilterTable; the same on every call.
QV_EXPORT FilterTable* QV_CDECL GetFilterTable(void);
}
