// A plug-in run in a child process of its own, behind the Plugin interface.
//
// Code from an untrusted file may bring down the process that runs it: the
// emulator library aborts on some input it cannot translate, and a call may
// never return. The child loads the plug-in and serves the host's calls; the
// parent keeps the table and passes frames through memory both map, so a frame
// costs two copies and one round trip on a socket. When the child dies or does
// not answer in time, the call ends in a std::runtime_error that names the call
// and what ended the child (its signal, and the first line it wrote to
// stderr), and the child is killed and reaped; every later call fails alike.
//
// The child is forked: load plug-ins before starting threads. It keeps only
// its socket, the shared frame memory and a file that takes its stderr; its
// standard input and output are /dev/null.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "host/plugin.h"

namespace qvhost {

// Makes the plug-in in the child; beforeCall is to be told the name of each
// call into plug-in code just before it starts, so that a crash can name it.
using PluginLoader = std::function<std::unique_ptr<Plugin>(const std::function<void(const std::string&)>& beforeCall)>;

// How long the parent waits for the child before it stops it.
struct IsolationLimits {
    uint64_t loadMicroseconds;                                         // loading, table read included
    std::function<uint64_t(uint64_t bufferPixels)> frameMicroseconds;  // one CallFrameCallback
    uint64_t callMicroseconds;                                         // any other call, and unloading
};

std::unique_ptr<Plugin> LoadIsolatedPlugin(const std::string& path, PluginLoader load, IsolationLimits limits);

}  // namespace qvhost
