// Standard input, output and error as the program found them.
//
// A program started with one of them closed (`>&-`) would otherwise hand
// that descriptor number to the next file it opens, and then print into that
// file, or take it for standard output. OccupyClosedStandardStreams, called
// first thing, puts /dev/null on every closed one (opened so that using it
// fails: read-only for output, write-only for input) and remembers which they were.
#pragma once

#include <cstdio>
#include <string>

namespace qvtool {

void OccupyClosedStandardStreams();

// True when the descriptor (0, 1 or 2) was closed when the program started.
bool WasClosedAtStart(int fd);

// Flushes standard output; throws std::runtime_error "standard output is
// closed" when it was closed at start, or "cannot write standard output: "
// and the reason when a write failed.
void FinishStandardOutput();

}  // namespace qvtool
