// WebP through libwebp: a still picture, or the first frame of an animation
// (its own rectangle), its ICC profile if it has one, shrunk while decoding
// when it is large.
#include <webp/decode.h>
#include <webp/demux.h>

#include <memory>

#include "archive_access/tool_error.hpp"
#include "pictures/picture_input.hpp"

namespace vexo {
namespace {

// A lossless picture (or the alpha plane of a lossy one) is decoded whole
// inside libwebp; beyond these it is refused rather than held.
constexpr std::int64_t kMostLosslessPixels = std::int64_t{12} << 20;
// Counted in units of 1 << 20 pixels, so shifting right by 20 in the error texts gives back 12 and
// 32.
constexpr std::int64_t kMostAlphaPixels = std::int64_t{32} << 20;
constexpr std::int64_t kMostOutputBytes = std::int64_t{48} << 20;

// Lets unique_ptr free the demuxer on each way out, including the throws here and those from the
// sink.
struct DemuxDelete {
    void operator()(WebPDemuxer* demux) const { WebPDemuxDelete(demux); }
};

}  // namespace

void decodeWebpPicture(std::span<const std::uint8_t> bytes, const std::filesystem::path& name, PictureSink& sink,
                       std::vector<std::string>&) {
    const auto refuse = [&name](const std::string& why) { return ToolError(name, "unreadable WebP: " + why); };
    const WebPData data{bytes.data(), bytes.size()};
    WebPDemuxState demuxState = WEBP_DEMUX_PARSE_ERROR;
    const std::unique_ptr<WebPDemuxer, DemuxDelete> demux(WebPDemuxPartial(&data, &demuxState));
    // A cut-off file can still yield a demuxer, so the state is tested as well as the pointer.
    if (!demux || demuxState != WEBP_DEMUX_DONE) {
        throw refuse(demuxState == WEBP_DEMUX_PARSED_HEADER || demuxState == WEBP_DEMUX_PARSING_HEADER
                         ? "the file ends early (truncated)"
                         : "its chunks are damaged");
    }
    WebPIterator frame{};
    // libwebp counts frames from 1; 0 would ask for the last one.
    if (!WebPDemuxGetFrame(demux.get(), 1, &frame)) throw refuse("no picture in the file");
    const std::uint8_t* frameBytes = frame.fragment.bytes;
    const std::size_t frameSize = frame.fragment.size;
    const PictureSize size{frame.width, frame.height};
    // The fragment points into `bytes`, not into the iterator, so frameBytes stays usable after
    // the release.
    WebPDemuxReleaseIterator(&frame);

    PictureColour colour;
    if (WebPDemuxGetI(demux.get(), WEBP_FF_FORMAT_FLAGS) & ICCP_FLAG) {
        WebPChunkIterator chunk{};
        if (WebPDemuxGetChunk(demux.get(), "ICCP", 1, &chunk)) {
            // Copied, so the profile does not depend on the chunk iterator released below.
            colour.profile.assign(chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size);
        }
        WebPDemuxReleaseChunkIterator(&chunk);
    }

    WebPBitstreamFeatures features{};
    if (WebPGetFeatures(frameBytes, frameSize, &features) != VP8_STATUS_OK) throw refuse("its picture is damaged");
    // The limits and the scaling below work from `size`, so the bitstream has to agree with the
    // container.
    if (features.width != size.width || features.height != size.height) {
        throw refuse("its frame and its picture differ in size");
    }
    if (const std::string cause = pictureLimitsProblem(size); !cause.empty()) throw refuse(cause);
    const std::int64_t pixels = std::int64_t{size.width} * size.height;
    // Format 2 is lossless in libwebp. The full size counts here, before any shrinking, because
    // scaling does not reduce what is held inside the decoder.
    if (features.format == 2 && pixels > kMostLosslessPixels) {
        throw refuse("a lossless WebP of more than " + std::to_string(kMostLosslessPixels >> 20) +
                     " Mpixel is not read (it is decoded whole)");
    }
    if (features.has_alpha && pixels > kMostAlphaPixels) {
        throw refuse("a WebP with transparency of more than " + std::to_string(kMostAlphaPixels >> 20) +
                     " Mpixel is not read (its transparency is decoded whole)");
    }
    // The sink picks the shrink factor from the full size. It may also throw here to stop before
    // any pixel is decoded, as a size probe does.
    const int factor = sink.shown(size);
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) throw refuse("libwebp does not match its headers");
    PictureSize decoded = size;
    if (factor > 1) {
        // Rounded up so that a partial block at the edge keeps a pixel: 1001 wide at factor 4
        // gives 1004 / 4 = 251.
        decoded = {(size.width + factor - 1) / factor, (size.height + factor - 1) / factor};
        config.options.use_scaling = 1;
        config.options.scaled_width = decoded.width;
        config.options.scaled_height = decoded.height;
    }
    // Four bytes a pixel after shrinking: 4096 x 3072 is exactly 50331648 bytes and still passes.
    if (std::int64_t{decoded.width} * decoded.height * 4 > kMostOutputBytes) {
        throw refuse("the part of the picture needed is too large to decode at once");
    }
    config.output.colorspace = MODE_RGBA;
    // Set up before decoding, so the buffer libwebp allocates is freed when decoding fails or the
    // sink throws.
    struct FreeOutput {
        WebPDecBuffer* buffer;
        ~FreeOutput() { WebPFreeDecBuffer(buffer); }
    } freeOutput{&config.output};
    const VP8StatusCode status = WebPDecode(frameBytes, frameSize, &config);
    if (status != VP8_STATUS_OK) {
        throw refuse(status == VP8_STATUS_NOT_ENOUGH_DATA ? "the file ends early (truncated)"
                                                          : "its picture is damaged");
    }
    const WebPRGBABuffer& rgba = config.output.u.RGBA;
    sink.start(decoded, colour, SampleLayout::Rgba);
    std::vector<std::uint16_t> samples(static_cast<std::size_t>(decoded.width) * 4);
    for (int y = 0; y < decoded.height; ++y) {
        // Rows are stepped by the stride libwebp reports, which need not equal width * 4.
        const std::uint8_t* row = rgba.rgba + static_cast<std::size_t>(y) * static_cast<std::size_t>(rgba.stride);
        // Widens 8 bits to the full 16-bit range: 255 * 257 = 65535, and 0 stays 0.
        for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint16_t>(row[i] * 257);
        // The same buffer is refilled for the next row, so its contents hold only during this
        // call.
        sink.pixels(y, 0, 1, samples);
    }
}

}  // namespace vexo
