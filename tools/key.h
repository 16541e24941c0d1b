// qv-gray apply --key: a picture with its key in alpha.
#pragma once

#include <cstdio>
#include <string>

#include "tools/commands.h"
#include "tools/png_io.h"

namespace qvtool {

// Filters rows (decoded whole) in place and writes them as an R'G'B'A PNG of
// their depth to out: the colours the plug-in gives, and alpha as the core's
// key (picture/frame.h, filter/key.h) makes it from the input's alpha (opaque
// where it had none) with the session's sliders and boxes.
void WriteKeyedPng(Session& session, const ApplyOptions& o, PngRows& rows, std::FILE* out, const std::string& outName,
                   class WorkPool* pool);

}  // namespace qvtool
