// A YUV4MPEG2 stream through the plug-in, on one thread or several.
//
// With one thread each frame is read, converted to pixels, filtered, converted
// back and written before the next is read; frames of fewer than 32768 pixels
// always go so. By default, and from a file always, larger frames go one
// after the other too, with their conversions shared among a pool of one
// thread per processor (or as many as asked for). Asked for a number of
// threads above 1 on a pipe, one thread reads ahead and one writes behind
// while the calling thread converts and filters, the conversions spread over a
// pool of that many threads. The plug-in is called from the calling thread,
// one frame at a time and in order; frames are written in input order, with
// the bytes of one thread. A few frames' bytes and one frame of pixels are in
// memory at most. Once writing or the plug-in has failed, a read that waits
// for input is interrupted.
#pragma once

#include <cstdint>

#include "tools/progress.h"
#include "tools/session.h"
#include "tools/y4m.h"

namespace qvtool {

// Filters every frame of reader into writer and returns the number written.
// A read fault (malformed or truncated frame) throws StreamBrokeOff after
// every frame before it has been written; a write fault or a fault of the
// plug-in throws as it was thrown. threads <= 0: the default described above.
// The samples are read in range (the stream's own, or the one asked for).
int64_t RunY4mPipeline(Session& session, Y4mReader& reader, Y4mWriter& writer, Range range, Progress& meter,
                       int threads);

}  // namespace qvtool
