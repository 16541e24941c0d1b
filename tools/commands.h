// The qv-gray commands, each driving the plug-in as a host does.
#pragma once

#include <ostream>
#include <string>

#include "tools/colour.h"
#include "tools/session.h"

namespace qvtool {

// Prints the filter table as a person reads it, texts converted to UTF-8.
void Describe(const qvhost::TableInfo& table, std::ostream& out);

// Renders the check chart (size x size, check mode on) through the filter and writes it as PNG.
void RenderChart(Session& session, int32_t size, Matrix matrix, const std::string& pngPath);

}  // namespace qvtool
