// The emulated host in a shared object of its own (qv_gray_emulator.so), so
// that the emulated CPU's library is mapped only into a process that runs a
// Windows DLL: a program that loads native plug-ins never binds a symbol
// (zlib's crc32 among them) to that library's copies.
#pragma once

#include <string>

#include "host/emulated_module.h"
#include "host/plugin.h"

namespace qvhost {

// The one function the shared object exports, under kEmulatedHostEntry: the
// DLL at path loaded as EmulatedPlugin does; nullptr with error set when it
// cannot be. The caller owns the plug-in and keeps the shared object loaded.
using EmulatedHostEntry = Plugin* (*)(const std::string& path, const ModuleOptions& options, std::string& error);
inline constexpr const char* kEmulatedHostEntry = "qv_load_emulated_plugin";

// Loads the shared object (once per process) and the DLL through it. Throws
// std::runtime_error when either cannot be loaded.
std::unique_ptr<Plugin> LoadEmulatedHost(const std::string& path, const ModuleOptions& options);

}  // namespace qvhost
