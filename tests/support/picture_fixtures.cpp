/*
 * Builds PNG, JPEG and WebP files and ICC profiles in memory and returns each as a string of
 * bytes. PNGs are put together by hand: pngStart writes the header and colour chunks, the callers
 * add filtered rows, and chunk frames each part with its length and CRC. JPEG and WebP pixels go
 * through libjpeg and libwebp. The profiles come from Little CMS and leave through saved, which
 * also closes them; their bytes can be passed on as the profile of a picture or to
 * convertedColour.
 */
#include "tests/support/picture_fixtures.hpp"

#include <cstdio>  // before jpeglib.h, which uses FILE

#include <jpeglib.h>
#include <lcms2.h>
#include <webp/encode.h>
#include <zlib.h>

#include <stdexcept>

namespace vexo::testing {
namespace {

// Most significant byte first, as PNG stores its numbers: 0x01020304 gives 01 02 03 04. The cast
// keeps just the low eight bits of each shifted value.
void putBig(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
}

// The length counts the data alone, while the CRC covers the four type letters and the data but
// not the length.
void chunk(std::string& png, const char* type, const std::string& data) {
    putBig(png, static_cast<std::uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    png += body;
    putBig(png, static_cast<std::uint32_t>(
                    crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

std::string compressed(const std::string& data) {
    // compressBound gives the worst-case size for the buffer; compress then overwrites length with
    // the size really used, and the string is cut to it.
    uLongf length = compressBound(static_cast<uLong>(data.size()));
    std::string out(length, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &length, reinterpret_cast<const Bytef*>(data.data()),
             static_cast<uLong>(data.size()));
    out.resize(length);
    return out;
}

// Takes over the profile: it is closed here, so the caller must not use the handle again. The
// first save, without a buffer, just reports the size needed.
std::string saved(cmsHPROFILE profile) {
    cmsUInt32Number length = 0;
    cmsSaveProfileToMem(profile, nullptr, &length);
    std::string bytes(length, '\0');
    cmsSaveProfileToMem(profile, bytes.data(), &length);
    cmsCloseProfile(profile);
    return bytes;
}

std::string rgbProfile(cmsCIExyY white, cmsCIExyYTRIPLE primaries, double gamma, const char* description) {
    cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    // The profile holds its own copies of the curve, so one curve can serve all three channels and
    // be freed once here.
    cmsFreeToneCurve(curve);
    cmsMLU* text = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(text, "en", "US", description);
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, text);
    cmsMLUfree(text);
    return saved(profile);
}

// The signature, IHDR and the colour chunks of `tags`.
std::string pngStart(PictureSize size, int depth, int colourType, const PngTags& tags) {
    // The signature has no zero byte, so building the string from a literal keeps all eight bytes.
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    putBig(header, static_cast<std::uint32_t>(size.width));
    putBig(header, static_cast<std::uint32_t>(size.height));
    // The brace list keeps the zero bytes, which a C string would end at. With two 4-byte sizes
    // these five bytes make the 13 of IHDR: depth, colour type, compression 0, filter 0,
    // interlace.
    header += std::string{static_cast<char>(depth), static_cast<char>(colourType), 0, 0,
                          static_cast<char>(tags.interlaced ? 1 : 0)};
    chunk(png, "IHDR", header);
    // The colour chunks have to stand before IDAT, which is why they are written together with the
    // header.
    if (tags.gamma) {
        std::string data;
        putBig(data, *tags.gamma);
        chunk(png, "gAMA", data);
    }
    if (tags.chromaticities) {
        std::string data;
        for (const std::uint32_t value : *tags.chromaticities) putBig(data, value);
        chunk(png, "cHRM", data);
    }
    // The single zero byte is the rendering intent, perceptual.
    if (tags.srgb) chunk(png, "sRGB", std::string(1, '\0'));
    // The profile name ends in the first zero byte; the second is the compression method, zlib,
    // whose stream follows.
    if (!tags.profile.empty())
        chunk(png, "iCCP", std::string("test", 4) + std::string(2, '\0') + compressed(tags.profile));
    return png;
}

}  // namespace

std::string pngWithTags(const RgbaImage& image, const PngTags& tags) {
    // Colour type 6 is RGBA and 2 is RGB, so the channel count below must follow the same flag.
    std::string png = pngStart(image.size, 8, tags.alpha ? 6 : 2, tags);
    const int channels = tags.alpha ? 4 : 3;
    const auto pixelAt = [&image](int x, int y) {
        return image.pixels[static_cast<std::size_t>(y) * image.size.width + x];
    };
    // Adds one row: filter type 0 (none), then every stepX-th pixel from firstX on. A plain
    // picture uses 0 and 1, an interlaced one the figures of its pass.
    const auto scanline = [&](std::string& raw, int y, int firstX, int stepX) {
        raw.push_back('\0');
        for (int x = firstX; x < image.size.width; x += stepX) {
            const Rgba p = pixelAt(x, y);
            raw += std::string{static_cast<char>(p.red), static_cast<char>(p.green), static_cast<char>(p.blue)};
            if (channels == 4) raw.push_back(static_cast<char>(p.alpha));
        }
    };
    std::string raw;
    if (!tags.interlaced) {
        for (int y = 0; y < image.size.height; ++y) scanline(raw, y, 0, 1);
    } else {
        // The seven Adam7 passes, each as first x, first y, x step, y step.
        constexpr int kPasses[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                       {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
        for (const auto& pass : kPasses) {
            // A pass without columns must leave no filter bytes either. At width 4 the second
            // pass, starting at x 4, is skipped; a pass without rows drops out through the loop
            // condition.
            if (pass[0] >= image.size.width) continue;
            for (int y = pass[1]; y < image.size.height; y += pass[3]) scanline(raw, y, pass[0], pass[2]);
        }
    }
    chunk(png, "IDAT", compressed(raw));
    chunk(png, "IEND", "");
    return png;
}

std::string sixteenBitPng(PictureSize size, const std::vector<std::uint16_t>& samples, const PngTags& tags) {
    // The picture is always RGBA and not interlaced, whatever tags says of alpha and interlacing;
    // the braces follow the member order of PngTags.
    std::string png = pngStart(size, 16, 6, {tags.gamma, tags.chromaticities, tags.srgb, tags.profile, true, false});
    std::string raw;
    for (int y = 0; y < size.height; ++y) {
        raw.push_back('\0');
        // Here x counts samples, not pixels, so samples must hold 4 * width * height values.
        for (int x = 0; x < 4 * size.width; ++x) {
            const std::uint16_t value = samples[static_cast<std::size_t>(y) * 4 * size.width + x];
            // High byte first: 0x1234 becomes 12 34.
            raw += std::string{static_cast<char>(value >> 8), static_cast<char>(value & 0xFF)};
        }
    }
    chunk(png, "IDAT", compressed(raw));
    chunk(png, "IEND", "");
    return png;
}

std::array<double, 3> convertedColour(const std::string& from, const std::string& to, std::array<double, 3> colour) {
    const auto open = [](const std::string& bytes) {
        return bytes.empty() ? cmsCreate_sRGBProfile()
                             : cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size()));
    };
    cmsHPROFILE input = open(from), output = open(to);
    cmsHTRANSFORM transform =
        cmsCreateTransform(input, TYPE_RGB_DBL, output, TYPE_RGB_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    if (!transform) throw std::runtime_error("no transform between the two profiles");
    std::array<double, 3> out{};
    // The count is in pixels, so 1 converts the three doubles of one colour.
    cmsDoTransform(transform, colour.data(), out.data(), 1);
    cmsDeleteTransform(transform);
    cmsCloseProfile(input);
    cmsCloseProfile(output);
    return out;
}

std::string jpegWith(const RgbaImage& image, const std::string& profile, int orientation, bool progressive,
                     int quality) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    // The error handler has to be in place before jpeg_create_compress, which may already report
    // through it.
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long length = 0;
    // With a null buffer libjpeg allocates the memory itself and enlarges it as needed. It stays
    // the caller's to free, and pointer and length are final only after jpeg_finish_compress.
    jpeg_mem_dest(&cinfo, &buffer, &length);
    cinfo.image_width = static_cast<JDIMENSION>(image.size.width);
    cinfo.image_height = static_cast<JDIMENSION>(image.size.height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // The defaults depend on in_color_space, so that is set first; quality, sampling and
    // progression come after, or the defaults would replace them.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    // The default halves the chroma resolution; equal factors of 1 keep every component at full
    // size.
    for (int i = 0; i < cinfo.num_components; ++i)
        cinfo.comp_info[i].h_samp_factor = cinfo.comp_info[i].v_samp_factor = 1;
    if (progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    // Markers are accepted only between jpeg_start_compress and the first scanline. The entry is
    // tag 0x0112, type 3 (16-bit), count 1; its value fills the first two of four value bytes, and
    // the last four zeros say that no directory follows.
    if (orientation != 0) {
        // Exif, big-endian TIFF, one directory of one entry: orientation.
        const unsigned char exif[] = {
            'E', 'x', 'i', 'f',  0,    0, 'M', 'M', 0, 42, 0, 0, 0,
            8,   0,   1,   0x01, 0x12, 0, 3,   0,   0, 0,  1, 0, static_cast<unsigned char>(orientation),
            0,   0,   0,   0,    0,    0};
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, exif, sizeof exif);
    }
    if (!profile.empty()) {
        jpeg_write_icc_profile(&cinfo, reinterpret_cast<const JOCTET*>(profile.data()),
                               static_cast<unsigned int>(profile.size()));
    }
    std::vector<unsigned char> row(static_cast<std::size_t>(image.size.width) * 3);
    for (int y = 0; y < image.size.height; ++y) {
        for (int x = 0; x < image.size.width; ++x) {
            const Rgba p = image.pixels[static_cast<std::size_t>(y) * image.size.width + x];
            row[3 * static_cast<std::size_t>(x)] = p.red;
            row[3 * static_cast<std::size_t>(x) + 1] = p.green;
            row[3 * static_cast<std::size_t>(x) + 2] = p.blue;
        }
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    std::string bytes(reinterpret_cast<const char*>(buffer), length);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return bytes;
}

namespace {
std::string webpOf(const RgbaImage& image, bool lossless, int quality) {
    std::vector<std::uint8_t> rgba;
    for (const Rgba& p : image.pixels) rgba.insert(rgba.end(), {p.red, p.green, p.blue, p.alpha});
    WebPConfig config;
    WebPPicture picture;
    if (!WebPConfigInit(&config) || !WebPPictureInit(&picture)) throw std::runtime_error("libwebp version");
    config.lossless = lossless ? 1 : 0;
    // Keeps the colour of fully transparent pixels, which the encoder may otherwise change to
    // compress better.
    config.exact = 1;
    config.quality = static_cast<float>(quality);
    // Set before the import, so that the pixels are stored as ARGB and not turned into YUV.
    picture.use_argb = 1;
    picture.width = image.size.width;
    picture.height = image.size.height;
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    WebPPictureImportRGBA(&picture, rgba.data(), image.size.width * 4);
    const bool done = WebPEncode(&config, &picture);
    WebPPictureFree(&picture);
    // The bytes are copied before the writer's memory is cleared, and failure is thrown only after
    // both are released.
    std::string bytes(reinterpret_cast<const char*>(writer.mem), writer.size);
    WebPMemoryWriterClear(&writer);
    if (!done) throw std::runtime_error("WebP encoding failed");
    return bytes;
}
}  // namespace

// In lossless mode the quality sets the compression effort, so 100 costs time and no detail.
std::string losslessWebp(const RgbaImage& image) { return webpOf(image, true, 100); }
std::string lossyWebp(const RgbaImage& image, int quality) { return webpOf(image, false, quality); }

std::string adobeRgbProfile() {
    // 563 / 256 is 2.19921875.
    return rgbProfile({0.3127, 0.3290, 1.0}, {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}}, 563.0 / 256,
                      "Test Adobe RGB (1998)");
}

std::string proPhotoProfile() {
    return rgbProfile({0.3457, 0.3585, 1.0}, {{0.7347, 0.2653, 1.0}, {0.1596, 0.8404, 1.0}, {0.0366, 0.0001, 1.0}}, 1.8,
                      "Test ProPhoto RGB");
}

std::string greyProfile(double gamma) {
    cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
    cmsCIExyY white{0.3457, 0.3585, 1.0};
    cmsHPROFILE profile = cmsCreateGrayProfile(&white, curve);
    cmsFreeToneCurve(curve);
    return saved(profile);
}

std::string linearRgbProfile() {
    return rgbProfile({0.3127, 0.3290, 1.0}, {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}}, 1.0,
                      "Test linear sRGB");
}

// Starts from a link from RGB to Lab and changes its header to an ordinary profile with Lab as
// connection space. With backward, a second link from Lab to RGB supplies the other table.
std::string tableProfile(const std::string& of, bool backward) {
    const auto open = [&of] {
        return of.empty() ? cmsCreate_sRGBProfile()
                          : cmsOpenProfileFromMem(of.data(), static_cast<cmsUInt32Number>(of.size()));
    };
    // A device link of the colours into Lab holds them as one AToB0 table;
    // relabelled, it is a profile that converts only that way.
    const auto link = [](cmsHPROFILE from, cmsUInt32Number fromType, cmsHPROFILE to, cmsUInt32Number toType) {
        // The link closes both profiles it is given, so each call needs freshly opened ones.
        cmsHTRANSFORM transform = cmsCreateTransform(from, fromType, to, toType, INTENT_RELATIVE_COLORIMETRIC, 0);
        // The table has 33 grid points a channel, 33 * 33 * 33 = 35937 nodes for three channels.
        cmsHPROFILE made = transform ? cmsTransform2DeviceLink(transform, 4.3, cmsFLAGS_GRIDPOINTS(33)) : nullptr;
        if (transform) cmsDeleteTransform(transform);
        cmsCloseProfile(from);
        cmsCloseProfile(to);
        if (!made) throw std::runtime_error("no device link made");
        return made;
    };
    cmsHPROFILE profile = link(open(), TYPE_RGB_16, cmsCreateLab4Profile(nullptr), TYPE_Lab_16);
    cmsSetDeviceClass(profile, backward ? cmsSigDisplayClass : cmsSigInputClass);
    cmsSetPCS(profile, cmsSigLabData);
    if (backward) {
        cmsHPROFILE back = link(cmsCreateLab4Profile(nullptr), TYPE_Lab_16, open(), TYPE_RGB_16);
        // A link keeps its table under AToB0 whichever way it converts, so the one from Lab is
        // filed as BToA0 here. The tag read belongs to back, which must stay open until the write
        // is done.
        cmsWriteTag(profile, cmsSigBToA0Tag, cmsReadTag(back, cmsSigAToB0Tag));
        cmsCloseProfile(back);
    }
    return saved(profile);
}

}  // namespace vexo::testing
