// A small AviSynth+ host on the C API, for the plug-in's tests: evaluates a
// script and writes every frame of its clip.
//
//   avs_host SCRIPT OUT
//
// SCRIPT is a file of AviSynth script text, given to "Eval". OUT receives the
// clip as YUV4MPEG2: Y'CbCr 4:4:4 at 8 to 16 bits as C444 or C444pN; planar
// R'G'B' (RGBP8, RGBP16) the same way with an XQVRGB tag and the planes R, G,
// B. A script's error goes to standard error, exit status 1.
//
// The host adds one source, QvRawSource(path), which reads such a stream
// (XCOLORRANGE is left to the script: propSet("_ColorRange", 0)).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "avisynth_c.h"

namespace {

// Holds one decoded YUV4MPEG2 stream; each frame holds its three planes back to back, in stream
// order, with no row padding.
struct Stream {
    int width = 0, height = 0, bits = 8;
    bool rgb = false;
    std::vector<std::vector<unsigned char>> frames;  // the planes of each frame
};

int Bytes(const Stream& s) { return s.bits > 8 ? 2 : 1; }
// For example, a 4 x 2 stream at 10 bits takes 4 * 2 * 2 * 3 = 48 bytes per frame.
size_t FrameBytes(const Stream& s) { return static_cast<size_t>(s.width) * s.height * Bytes(s) * 3; }

bool ReadStream(const char* path, Stream& s, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    std::string header;
    // rfind(text, 0) == 0 tests for a prefix; the same test is used for the C and FRAME tags
    // below.
    if (!in || !std::getline(in, header) || header.rfind("YUV4MPEG2", 0) != 0) {
        error = std::string(path) + " is not a YUV4MPEG2 stream";
        return false;
    }
    std::istringstream tags(header);
    std::string tag;
    bool chroma = false;
    while (tags >> tag) {
        if (tag[0] == 'W') s.width = std::atoi(tag.c_str() + 1);
        if (tag[0] == 'H') s.height = std::atoi(tag.c_str() + 1);
        if (tag == "XQVRGB") s.rgb = true;
        if (tag[0] == 'C') {
            // The last C tag decides. "C444p10" gives 10 bits, while plain "C444" is too short for
            // the 'p' test and gives 8.
            chroma = tag.rfind("C444", 0) == 0 && tag != "C444alpha";
            s.bits = tag.size() > 5 && tag[4] == 'p' ? std::atoi(tag.c_str() + 5) : 8;
        }
    }
    // A header with no C tag leaves chroma false and is rejected here as well.
    if (!chroma || s.width <= 0 || s.height <= 0 || s.bits < 8 || s.bits > 16) {
        error = std::string(path) + ": only 4:4:4 streams at 8 to 16 bits";
        return false;
    }
    std::string line;
    // Reading stops at the first line that is not FRAME or at a short read, so a truncated final
    // frame is dropped.
    while (std::getline(in, line)) {
        if (line.rfind("FRAME", 0) != 0) break;
        std::vector<unsigned char> data(FrameBytes(s));
        if (!in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()))) break;
        s.frames.push_back(std::move(data));
    }
    if (s.frames.empty()) {
        error = std::string(path) + " holds no frame";
        return false;
    }
    return true;
}

int PixelType(int bits, bool rgb) {
    switch (bits) {
    case 8: return rgb ? AVS_CS_RGBP : AVS_CS_YV24;
    case 10: return rgb ? AVS_CS_RGBP10 : AVS_CS_YUV444P10;
    case 12: return rgb ? AVS_CS_RGBP12 : AVS_CS_YUV444P12;
    case 14: return rgb ? AVS_CS_RGBP14 : AVS_CS_YUV444P14;
    case 16: return rgb ? AVS_CS_RGBP16 : AVS_CS_YUV444P16;
    // Depths that pass the 8-to-16 check but are not listed here, such as 9, return 0; RawSource
    // turns that into an error.
    default: return 0;
    }
}

// Planes in stream order.
void PlaneIds(bool rgb, int ids[3]) {
    const int yuv[3] = {AVS_PLANAR_Y, AVS_PLANAR_U, AVS_PLANAR_V};
    const int rgbIds[3] = {AVS_PLANAR_R, AVS_PLANAR_G, AVS_PLANAR_B};
    std::memcpy(ids, rgb ? rgbIds : yuv, sizeof yuv);
}

AVS_VideoFrame* AVSC_CC SourceFrame(AVS_FilterInfo* fi, int n) {
    const auto* s = static_cast<const Stream*>(fi->user_data);
    // Clamps n into the stream's frames; ReadStream refused empty streams, so index size - 1
    // always exists.
    if (n < 0) n = 0;
    if (n >= static_cast<int>(s->frames.size())) n = static_cast<int>(s->frames.size()) - 1;
    AVS_VideoFrame* frame = avs_new_video_frame_a(fi->env, &fi->vi, AVS_FRAME_ALIGN);
    int ids[3];
    PlaneIds(s->rgb, ids);
    // Source rows are packed at width * bytes, while the destination's rows are pitch bytes apart,
    // which may be more because of alignment.
    const size_t row = static_cast<size_t>(s->width) * Bytes(*s);
    const unsigned char* src = s->frames[n].data();
    for (int p = 0; p < 3; ++p) {
        unsigned char* dst = avs_get_write_ptr_p(frame, ids[p]);
        const int pitch = avs_get_pitch_p(frame, ids[p]);
        for (int y = 0; y < s->height; ++y, src += row) std::memcpy(dst + static_cast<ptrdiff_t>(y) * pitch, src, row);
    }
    return frame;
}
int AVSC_CC SourceParity(AVS_FilterInfo*, int) { return 0; }
int AVSC_CC SourceAudio(AVS_FilterInfo*, void*, int64_t, int64_t) { return 0; }
int AVSC_CC SourceHints(AVS_FilterInfo*, int, int) { return 0; }
// Runs when the clip is released and frees the Stream that RawSource handed to the clip.
void AVSC_CC SourceFree(AVS_FilterInfo* fi) { delete static_cast<Stream*>(fi->user_data); }

AVS_Value AVSC_CC RawSource(AVS_ScriptEnvironment* env, AVS_Value args, void*) {
    auto* s = new Stream;
    std::string error;
    if (!ReadStream(avs_as_string(avs_array_elt(args, 0)), *s, error)) {
        delete s;
        // avs_save_string copies the message into the environment's storage, so the temporary
        // std::string can go.
        return avs_new_value_error(avs_save_string(env, ("QvRawSource: " + error).c_str(), -1));
    }
    AVS_Value none = avs_void;
    AVS_FilterInfo* fi = nullptr;
    AVS_Clip* clip = avs_new_c_filter(env, &fi, none, 0);
    // The clip has no child, so vi is zeroed and then filled only from the stream.
    std::memset(&fi->vi, 0, sizeof fi->vi);
    fi->vi.width = s->width;
    fi->vi.height = s->height;
    // Fixed at 25 fps, to match the F25:1 that main writes.
    fi->vi.fps_numerator = 25;
    fi->vi.fps_denominator = 1;
    fi->vi.num_frames = static_cast<int>(s->frames.size());
    fi->vi.pixel_type = PixelType(s->bits, s->rgb);
    if (!fi->vi.pixel_type) {
        delete s;
        avs_release_clip(clip);
        return avs_new_value_error("QvRawSource: no pixel type for that depth");
    }
    // From here on, the clip owns s, and SourceFree deletes it.
    fi->user_data = s;
    fi->get_frame = SourceFrame;
    fi->get_parity = SourceParity;
    fi->get_audio = SourceAudio;
    fi->set_cache_hints = SourceHints;
    fi->free_filter = SourceFree;
    AVS_Value result;
    avs_set_to_clip(&result, clip);
    // result holds its own reference to the clip, so the local one is dropped.
    avs_release_clip(clip);
    return result;
}

bool Write(std::FILE* out, const void* data, size_t size) { return std::fwrite(data, 1, size, out) == size; }

}  // namespace

// Exits with 2 for usage and file errors, 1 for script, format or frame errors, and 0 on success.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: avs_host SCRIPT OUT\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    std::stringstream text;
    text << in.rdbuf();
    // Also catches a script file that failed to open.
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 2;
    }
    AVS_ScriptEnvironment* env = avs_create_script_environment(AVISYNTH_INTERFACE_VERSION);
    if (!env) {
        std::fprintf(stderr, "no AviSynth+ script environment\n");
        return 2;
    }
    avs_add_function(env, "QvRawSource", "s", RawSource, nullptr);
    const std::string script = text.str();
    AVS_Value scriptValue = avs_new_value_string(script.c_str());
    AVS_Value result = avs_invoke(env, "Eval", scriptValue, nullptr);
    if (avs_is_error(result) || !avs_is_clip(result)) {
        std::fprintf(stderr, "%s\n", avs_is_error(result) ? avs_as_error(result) : "the script gives no clip");
        return 1;
    }
    AVS_Clip* clip = avs_take_clip(result, env);
    const AVS_VideoInfo* vi = avs_get_video_info(clip);
    const bool rgb = avs_is_planar_rgb(vi);
    const int bits = avs_bits_per_component(vi);
    // Rejects subsampled Y'CbCr, alpha planes, and samples wider than 2 bytes, such as 32-bit
    // float.
    if (!(rgb || avs_is_444(vi)) || avs_is_yuva(vi) || avs_component_size(vi) > 2) {
        std::fprintf(stderr, "avs_host writes planar 4:4:4 Y'CbCr or R'G'B' only\n");
        return 1;
    }
    std::FILE* out = std::fopen(argv[2], "wb");
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 2;
    }
    // Writes the tags ReadStream accepts, so the output can be read back through QvRawSource; 8
    // bits gives plain C444.
    std::string header = "YUV4MPEG2 W" + std::to_string(vi->width) + " H" + std::to_string(vi->height) +
                         " F25:1 Ip A1:1 C444" + (bits > 8 ? "p" + std::to_string(bits) : "") +
                         (rgb ? " XQVRGB" : "") + "\n";
    bool ok = Write(out, header.data(), header.size());
    int ids[3];
    PlaneIds(rgb, ids);
    // Rows are written unpadded, whatever the frame's pitch.
    const size_t row = static_cast<size_t>(vi->width) * avs_component_size(vi);
    for (int n = 0; n < vi->num_frames && ok; ++n) {
        AVS_VideoFrame* frame = avs_get_frame(clip, n);
        if (!frame) {
            const char* error = avs_clip_get_error(clip);
            std::fprintf(stderr, "frame %d: %s\n", n, error ? error : "no frame");
            return 1;
        }
        // Each frame is "FRAME\n" (6 bytes) followed by its planes, in the order PlaneIds gives.
        ok = Write(out, "FRAME\n", 6);
        for (int p = 0; p < 3 && ok; ++p) {
            const unsigned char* src = avs_get_read_ptr_p(frame, ids[p]);
            const int pitch = avs_get_pitch_p(frame, ids[p]);
            // ok ends every loop after the first failed write.
            for (int y = 0; y < vi->height && ok; ++y) ok = Write(out, src + static_cast<ptrdiff_t>(y) * pitch, row);
        }
        avs_release_video_frame(frame);
    }
    avs_release_clip(clip);
    avs_release_value(result);
    // fclose is checked as well, because buffered writes may fail only when the file is closed.
    if (std::fclose(out) != 0 || !ok) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 2;
    }
    avs_delete_script_environment(env);
    return 0;
}
