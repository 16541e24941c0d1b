#include "tools/pipeline.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "picture/rgb.h"
#include "tools/commands.h"
#include "tools/convert.h"
#include "tools/work_pool.h"

namespace qvtool {
namespace {

// Samples per slice of a frame's conversion: large enough that handing out a
// slice costs little, small enough that a 1080p frame keeps every thread busy.
constexpr size_t kSliceSamples = size_t{1} << 15;

// Frames in flight: one being read, one waiting, one being filtered, one
// being written. Only their bytes are kept per frame; the pixels are one
// buffer, which stays in the caches from one frame to the next.
constexpr int kFramesInFlight = 4;

using Slot = Y4mFrame;

// A queue between two stages. Close: the producer is done, the consumer takes
// what is left. Cancel: everything stops and what is left is dropped.
class Channel {
public:
    bool Push(Slot* slot) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (closed_) return false;
            queue_.push_back(slot);
        }
        ready_.notify_one();
        return true;
    }
    Slot* Pop() {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [&] { return !queue_.empty() || closed_; });
        if (queue_.empty()) return nullptr;
        Slot* slot = queue_.front();
        queue_.pop_front();
        return slot;
    }
    void Close() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            closed_ = true;
        }
        ready_.notify_all();
    }
    void Cancel() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            closed_ = true;
            queue_.clear();
        }
        ready_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Slot*> queue_;
    bool closed_ = false;
};

class Stream {
public:
    Stream(Session& session, Y4mReader& reader, Y4mWriter& writer, Range range, Progress& meter, WorkPool* pool)
        : session_(session), reader_(reader), writer_(writer), range_(range), meter_(meter), pool_(pool),
          format_(reader.format()), bytesDone_(static_cast<int64_t>(format_.header.size())),
          frames_(MakeFrameFilter()) {}

    // False at the end of the stream; throws on a read fault.
    bool Read(Y4mFrame& frame) { return reader_.ReadFrame(frame); }

    // The core converts, the plug-in filters, the core stores back what it
    // changed. Outside check mode the plug-in judges every pixel on its own,
    // so the frame goes through in bands of rows whose pixels stay in the
    // caches; in check mode the chart spans the frame, which goes through whole.
    void Filter(Y4mFrame& frame) {
        const size_t n = format_.PlaneSamples(), bytes = static_cast<size_t>(format_.BytesPerSample());
        const auto width = static_cast<size_t>(format_.width);
        const size_t bandRows = session_.inBands
                                    ? std::clamp<size_t>(PluginBandPixels(pool_) / width, 1, format_.height)
                                    : static_cast<size_t>(format_.height);
        uint8_t* y = frame.data.data();
        if (!pixels_) {  // once a whole frame has arrived: memory follows the data read
            pixels_ = qv::AllocatePixels(bandRows * width);
            if (pixels_) AskForHugePages(pixels_.get(), bandRows * width * sizeof(Pixel));
            if (!pixels_) {
                throw std::runtime_error("filtering " + std::to_string(format_.width) + "x" +
                                         std::to_string(format_.height) + " frames needs " +
                                         std::to_string(bandRows * width * sizeof(Pixel)) +
                                         " bytes more, more memory than is available");
            }
        }
        Pixel* pixels = pixels_.get();
        qv::PlaneFrame planes{};
        planes.format = {format_.bitDepth, range_};
        for (int p = 0; p < 3; ++p) planes.inStride[p] = planes.outStride[p] = static_cast<ptrdiff_t>(width * bytes);
        planes.picture = {format_.width, format_.height};
        for (size_t top = 0; top < static_cast<size_t>(format_.height); top += bandRows) {
            const size_t rows = std::min(bandRows, format_.height - top), at = top * width;
            for (int p = 0; p < 3; ++p) planes.in[p] = planes.out[p] = y + (p * n + at) * bytes;
            planes.region = {0, static_cast<int32_t>(top), format_.width, static_cast<int32_t>(rows)};
            const auto w = static_cast<ptrdiff_t>(width);
            RunJob(pool_, frames_->PreparePlanesToPixels(planes, pixels, w));
            session_.Process({pixels, rows * width, format_.width, static_cast<int32_t>(rows), format_.width});
            RunJob(pool_, frames_->PreparePlanesFromPixels(planes, pixels, w));
        }
    }

    void Write(const Y4mFrame& frame) {
        writer_.WriteFrame(frame);
        ++written_;
        bytesDone_ += static_cast<int64_t>(frame.header.size() + frame.data.size());
        meter_.Frame(bytesDone_);
    }

    int64_t written() const { return written_; }

private:
    Session& session_;
    Y4mReader& reader_;
    Y4mWriter& writer_;
    const Range range_;
    Progress& meter_;
    WorkPool* pool_;
    const Y4mFormat format_;
    qv::PixelBuffer pixels_;
    int64_t written_ = 0;
    int64_t bytesDone_;
    FrameFilterHolder frames_;
};

int64_t RunOneByOne(Stream& stream) {
    Y4mFrame slot;
    for (;;) {
        try {
            if (!stream.Read(slot)) break;
        } catch (const std::runtime_error& e) {
            throw StreamBrokeOff(e.what(), stream.written());
        }
        stream.Filter(slot);
        stream.Write(slot);
    }
    return stream.written();
}

// Ends a blocking read of the reader thread: once writing or the plug-in has
// failed, nothing it could still read is wanted, and a stalled input (a pipe
// that delivers nothing more, a terminal) must not hold up the end. SIGURG,
// whose default is to be ignored, is sent to the thread with a handler
// installed without SA_RESTART, so that its read returns EINTR; it is sent
// again until the thread has finished, as it may arrive between two reads.
void InterruptUntilDone(std::thread& thread, const std::atomic<bool>& done) {
    static const bool installed = [] {
        struct sigaction action {};
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        return sigaction(SIGURG, &action, nullptr) == 0;
    }();
    while (installed && !done.load()) {
        pthread_kill(thread.native_handle(), SIGURG);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

int64_t RunOverlapped(Stream& stream) {
    std::vector<Slot> slots(kFramesInFlight);
    Channel free, read, filtered;  // read: reader to filter; filtered: filter to writer
    for (Slot& s : slots) free.Push(&s);
    auto cancel = [&] {
        free.Cancel();
        read.Cancel();
        filtered.Cancel();
    };

    std::optional<std::string> readFault;  // the input broke off
    std::exception_ptr readError;          // anything else
    std::atomic<bool> readerDone{false};
    std::thread reader([&] {
        try {
            while (Slot* slot = free.Pop()) {
                if (!stream.Read(*slot) || !read.Push(slot)) break;
            }
        } catch (const std::runtime_error& e) {
            readFault = e.what();
        } catch (...) {
            readError = std::current_exception();
        }
        read.Close();
        readerDone = true;
    });
    std::exception_ptr writeFault;
    std::thread writer([&] {
        try {
            while (Slot* slot = filtered.Pop()) {
                stream.Write(*slot);
                free.Push(slot);
            }
        } catch (...) {
            writeFault = std::current_exception();
            cancel();
        }
    });

    std::exception_ptr filterFault;
    try {
        while (Slot* slot = read.Pop()) {
            stream.Filter(*slot);
            if (!filtered.Push(slot)) break;
        }
        filtered.Close();
    } catch (...) {
        // As with one thread, the frames filtered before the fault are still written.
        filterFault = std::current_exception();
        read.Cancel();
        free.Cancel();
        filtered.Close();
    }
    writer.join();
    free.Cancel();  // the reader stops at its next frame
    if (filterFault || writeFault) InterruptUntilDone(reader, readerDone);  // or now, if it waits for input
    reader.join();

    if (filterFault) std::rethrow_exception(filterFault);
    if (writeFault) std::rethrow_exception(writeFault);
    if (readError) std::rethrow_exception(readError);
    if (readFault) throw StreamBrokeOff(*readFault, stream.written());
    return stream.written();
}

}  // namespace

int64_t RunY4mPipeline(Session& session, Y4mReader& reader, Y4mWriter& writer, Range range, Progress& meter,
                       int threads) {
    // A frame smaller than one slice gives the other threads nothing to do, and handing it from
    // thread to thread costs more than filtering it.
    const bool smallFrames = reader.format().PlaneSamples() < kSliceSamples;
    if (threads == 1 || smallFrames) {
        Stream stream(session, reader, writer, range, meter, nullptr);
        return RunOneByOne(stream);
    }
    WorkPool pool(threads > 0 ? threads : DefaultThreads());
    Stream stream(session, reader, writer, range, meter, &pool);
    // From a file, one frame after the other, its conversions shared: with several frames in
    // flight their bytes no longer stay in the caches, which costs more than the overlap gains
    // when reading is cheap. Asked for threads on a pipe, reading and writing overlap the
    // filtering too, which pays when the input comes from a program that makes frames as slowly.
    return threads > 0 && !reader.fromFile() ? RunOverlapped(stream) : RunOneByOne(stream);
}

}  // namespace qvtool
