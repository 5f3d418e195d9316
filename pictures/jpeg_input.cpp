// JPEG through libjpeg-turbo: scaled while decoding (the DCT shrinks a large
// picture 2, 4 or 8 times for nothing), rows handed over as they come, the
// memory of a progressive file's coefficients capped, its scans counted, and
// a scan that runs out of data refused instead of filled in.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
// After jpeglib.h, which it needs.
#include <jerror.h>

#include "archive_access/tool_error.hpp"
#include "pictures/exif_orientation.hpp"
#include "pictures/picture_input.hpp"

namespace vexo {
namespace {

// A progressive JPEG keeps every coefficient of the picture until its last
// scan; beyond this it is refused rather than held.
constexpr long kJpegMemory = 48l << 20;
// Real progressive files have about ten scans.
constexpr int kMostScans = 100;

struct JpegSession {
    jpeg_error_mgr errors{};
    jpeg_progress_mgr progress{};
    std::jmp_buf jump{};
    std::string message;
};

JpegSession& sessionOf(j_common_ptr cinfo) { return *reinterpret_cast<JpegSession*>(cinfo->err); }

// Leaves libjpeg: the message is stored first, so that no object with a
// destructor is alive in this frame when it jumps.
[[noreturn]] void leave(j_common_ptr cinfo) { std::longjmp(sessionOf(cinfo).jump, 1); }

void onError(j_common_ptr cinfo) {
    if (cinfo->err->msg_code == JERR_NO_BACKING_STORE || cinfo->err->msg_code == JERR_OUT_OF_MEMORY) {
        sessionOf(cinfo).message = "a progressive JPEG this large needs more than " +
                                   std::to_string(kJpegMemory >> 20) +
                                   " MiB while decoding (save it as a baseline JPEG, or smaller)";
    } else {
        char text[JMSG_LENGTH_MAX] = {};
        (*cinfo->err->format_message)(cinfo, text);
        sessionOf(cinfo).message = text;
    }
    leave(cinfo);
}

// Warnings pass, except those that mean the data ran out: the decoder would
// go on with zeros and make a picture of nothing.
void onMessage(j_common_ptr cinfo, int level) {
    if (level >= 0) return;
    const int code = cinfo->err->msg_code;
    if (code == JWRN_HIT_MARKER || code == JWRN_JPEG_EOF) {
        sessionOf(cinfo).message = "a scan holds too little data (truncated)";
        leave(cinfo);
    }
}

void onProgress(j_common_ptr cinfo) {
    const auto* decompress = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (decompress->input_scan_number > kMostScans) {
        sessionOf(cinfo).message = "more than " + std::to_string(kMostScans) + " scans";
        leave(cinfo);
    }
}

// Everything that outlives a jump out of libjpeg.
struct JpegState {
    jpeg_decompress_struct cinfo{};
    bool created = false;
    std::vector<std::uint8_t> stored;  // the whole decoded picture, when it must be turned
    std::vector<std::uint16_t> samples;
    std::vector<std::uint8_t> line;
    PictureColour colour;
    ~JpegState() {
        if (created) jpeg_destroy_decompress(&cinfo);
    }
};

void expand(const std::uint8_t* from, int components, std::size_t pixels, std::uint16_t* to) {
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint8_t* p = from + i * components;
        if (components == 4) {
            for (int c = 0; c < 4; ++c) to[4 * i + c] = static_cast<std::uint16_t>(p[c] * 257);
        } else {
            for (int c = 0; c < 3; ++c) to[4 * i + c] = static_cast<std::uint16_t>(p[c] * 257);
            to[4 * i + 3] = 65535;
        }
    }
}

// Returns false after an error in libjpeg (message in the session); a
// refusal of this code's own is thrown.
bool decode(JpegSession& session, JpegState& state, std::span<const std::uint8_t> bytes,
            const std::filesystem::path& name, PictureSink& sink, std::vector<std::string>& warnings) {
    jpeg_decompress_struct& cinfo = state.cinfo;
    if (setjmp(session.jump)) return false;
    cinfo.err = jpeg_std_error(&session.errors);
    session.errors.error_exit = onError;
    session.errors.emit_message = onMessage;
    jpeg_create_decompress(&cinfo);
    state.created = true;
    cinfo.mem->max_memory_to_use = kJpegMemory;
    session.progress.progress_monitor = onProgress;
    cinfo.progress = &session.progress;
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);

    int orientation = 1;
    for (jpeg_saved_marker_ptr marker = cinfo.marker_list; marker; marker = marker->next) {
        if (marker->marker != JPEG_APP0 + 1) continue;
        const ExifOrientation exif = exifOrientation({marker->data, marker->data_length});
        if (!exif.problem.empty()) {
            warnings.push_back(exif.problem + "; the picture is not turned");
        } else if (exif.value != 1) {
            orientation = exif.value;
        }
        break;
    }
    JOCTET* profile = nullptr;
    unsigned int profileLength = 0;
    if (jpeg_read_icc_profile(&cinfo, &profile, &profileLength) && profile) {
        state.colour.profile.assign(profile, profile + profileLength);
        std::free(profile);
    }

    const PictureSize stored{static_cast<int>(cinfo.image_width), static_cast<int>(cinfo.image_height)};
    if (const std::string cause = pictureLimitsProblem(stored); !cause.empty()) {
        throw ToolError(name, "unreadable JPEG: " + cause);
    }
    const int factor = sink.shown(orientedSize(stored, orientation));
    cinfo.scale_num = 1;
    cinfo.scale_denom = static_cast<unsigned int>(factor == 2 || factor == 4 || factor == 8 ? factor : 1);
    cinfo.dct_method = JDCT_ISLOW;
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    const SampleLayout layout = cmyk ? (cinfo.saw_Adobe_marker ? SampleLayout::InvertedCmyk : SampleLayout::Cmyk)
                                : cinfo.jpeg_color_space == JCS_GRAYSCALE ? SampleLayout::GreyRgba
                                                                          : SampleLayout::Rgba;
    jpeg_start_decompress(&cinfo);
    const PictureSize decoded{static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height)};
    const int components = cinfo.output_components;
    const PictureSize shown = orientedSize(decoded, orientation);
    sink.start(shown, state.colour, layout);
    const std::size_t rowBytes = static_cast<std::size_t>(decoded.width) * components;
    state.samples.resize(static_cast<std::size_t>(shown.width) * 4);
    if (orientation == 1) state.line.resize(rowBytes);
    if (orientation != 1) state.stored.resize(rowBytes * decoded.height);
    while (cinfo.output_scanline < cinfo.output_height) {
        const int y = static_cast<int>(cinfo.output_scanline);
        JSAMPROW row = orientation == 1 ? state.line.data() : state.stored.data() + rowBytes * y;
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) throw ToolError(name, "unreadable JPEG: a row is missing");
        if (orientation == 1) {
            expand(row, components, static_cast<std::size_t>(decoded.width), state.samples.data());
            sink.pixels(y, 0, 1, state.samples);
        }
    }
    jpeg_finish_decompress(&cinfo);
    if (orientation != 1) {
        for (int y = 0; y < shown.height; ++y) {
            for (int x = 0; x < shown.width; ++x) {
                const std::size_t at = storedIndex(decoded, orientation, x, y) * components;
                expand(state.stored.data() + at, components, 1, state.samples.data() + 4 * static_cast<std::size_t>(x));
            }
            sink.pixels(y, 0, 1, state.samples);
        }
    }
    return true;
}

}  // namespace

void decodeJpegPicture(std::span<const std::uint8_t> bytes, const std::filesystem::path& name, PictureSink& sink,
                       std::vector<std::string>& warnings) {
    JpegSession session;
    JpegState state;
    if (!decode(session, state, bytes, name, sink, warnings))
        throw ToolError(name, "unreadable JPEG: " + session.message);
}

}  // namespace vexo
