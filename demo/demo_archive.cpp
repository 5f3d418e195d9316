/*
 * Draws portraits from nothing but their record numbers and writes them as a new archive. The
 * number seeds a generator, rollFace turns its draws into colours and sizes, and the draw
 * functions paint these on a Canvas from back to front, later shapes covering earlier ones. Both
 * orders matter: another order of draws gives other faces, another order of painting hides parts.
 * Portraits share no state, so each can be made alone.
 */
#include "demo/demo_archive.hpp"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "archive_access/tool_archive.hpp"
#include "archive_access/tool_error.hpp"
#include "portrait/records/pixel_code.hpp"
#include "shell/screen_facts/glyph_text.hpp"

namespace vexo {
namespace {

// A name that kPixelCodes lacks gives a value-initialised code and no error, so the names below
// must match the table's spelling.
constexpr PixelCode codeNamed(std::string_view name) {
    for (const auto& entry : kPixelCodes) {
        if (entry.name == name) return entry.code;
    }
    return {};
}

constexpr PixelCode kWhite = codeNamed("White");
constexpr PixelCode kBlack = codeNamed("Black");
constexpr PixelCode kRed = codeNamed("Red");
constexpr PixelCode kBlue = codeNamed("Blue");
constexpr PixelCode kGreen = codeNamed("Green");
constexpr PixelCode kCyan = codeNamed("Cyan");
constexpr PixelCode kYellow = codeNamed("Yellow");
constexpr PixelCode kMagenta = codeNamed("Magenta");

constexpr int kFaceCentreX = 32;
constexpr int kFaceCentreY = 36;

// Deterministic stream of pseudo-random numbers (splitmix64).
class FeatureDice {
public:
    explicit FeatureDice(int recordNumber) : state_(static_cast<std::uint64_t>(recordNumber) * 0x9E3779B97F4A7C15u) {}

    // Only the fixed step changes state_; the mixing works on a copy. A result therefore depends
    // on the record number and how many draws came before. Unsigned overflow wraps, which is
    // intended here.
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }
    int below(int count) { return static_cast<int>(next() % static_cast<std::uint64_t>(count)); }
    // Both ends are included: between(13, 17) is 13 + below(5), so 13 to 17.
    int between(int low, int high) { return low + below(high - low + 1); }
    // One of `choices` that is none of `avoid`.
    PixelCode pick(std::initializer_list<PixelCode> choices, std::initializer_list<PixelCode> avoid = {}) {
        std::vector<PixelCode> allowed;
        for (PixelCode choice : choices) {
            bool avoided = false;
            for (PixelCode other : avoid) avoided = avoided || other == choice;
            if (!avoided) allowed.push_back(choice);
        }
        // Takes one draw however many codes were avoided, so later draws keep their place. At
        // least one choice must remain, since below(0) would divide by zero; the lists in rollFace
        // offer more codes than they avoid.
        return allowed[static_cast<std::size_t>(below(static_cast<int>(allowed.size())))];
    }

private:
    std::uint64_t state_;
};

// rollFace casts below(5) and below(3) to these enums, so the values must run from 0 without gaps
// and a new one needs a larger count there.
enum class HairStyle { Bald, Short, Long, Topknot, Spiky };
enum class Beard { None, Moustache, Full };

struct Face {
    PixelCode background, skin, hair, eyes, clothes, mouth, shade;
    HairStyle hairStyle;
    Beard beard;
    // Measured from the centre, not across: faceWidth and faceHeight are ellipse radii, eyeSpread
    // is the distance to each eye, and mouthWidth is half the mouth.
    int faceWidth, faceHeight, eyeSpread, mouthWidth;
    bool smiling;
};

Face rollFace(int recordNumber) {
    FeatureDice dice(recordNumber);
    const auto allCodes = {kWhite, kBlack, kRed, kBlue, kGreen, kCyan, kYellow, kMagenta};
    Face face{};
    // The background comes first because skin, hair and clothes must differ from it, then skin,
    // which hair, eyes and clothes avoid. A draw added in between would change every feature
    // rolled after it.
    face.background = dice.pick(allCodes);
    face.skin = dice.pick({kYellow, kWhite, kMagenta, kRed, kCyan}, {face.background});
    face.hair = dice.pick(allCodes, {face.skin, face.background});
    face.eyes = dice.pick({kBlack, kBlue, kGreen, kRed}, {face.skin});
    face.clothes = dice.pick(allCodes, {face.background, face.skin});
    face.mouth = face.skin == kRed ? kBlack : kRed;
    face.shade = face.skin == kRed ? kMagenta : kRed;
    face.hairStyle = static_cast<HairStyle>(dice.below(5));
    face.beard = static_cast<Beard>(dice.below(3));
    face.faceWidth = dice.between(13, 17);
    face.faceHeight = dice.between(17, 21);
    // The widest eyes reach 8 + 3 = 11 columns from the centre, inside the narrowest face of 13.
    face.eyeSpread = dice.between(6, 8);
    face.mouthWidth = dice.between(4, 6);
    face.smiling = dice.below(2) == 1;
    return face;
}

// Drawing on a record with 0-based coordinates; pixels outside are skipped.
class Canvas {
public:
    void plot(int x, int y, PixelCode code) {
        // setPixel counts from 1, hence the + 1. Skipping outside pixels lets shapes such as the
        // shoulders run over the edge.
        if (x >= 0 && x < kPortraitColumns && y >= 0 && y < kPortraitRows) setPixel(record_, x + 1, y + 1, code);
    }
    void fillRect(int left, int top, int right, int bottom, PixelCode code) {
        for (int y = top; y <= bottom; ++y) {
            for (int x = left; x <= right; ++x) plot(x, y, code);
        }
    }
    // The part of the ellipse from row `top` to row `bottom`.
    void fillEllipse(int cx, int cy, int rx, int ry, PixelCode code, int top = 0, int bottom = kPortraitRows) {
        for (int y = std::max(cy - ry, top); y <= std::min(cy + ry, bottom); ++y) {
            for (int x = cx - rx; x <= cx + rx; ++x) {
                const long dx = x - cx, dy = y - cy;
                // The ellipse equation multiplied out to stay in integers, edge included. With rx
                // 2 and ry 4 the limit is 64: dx 1, dy 3 gives 16 + 36 = 52 and is drawn; dx 2, dy
                // 1 gives 64 + 4 = 68 and is not.
                if (dx * dx * ry * ry + dy * dy * rx * rx <= static_cast<long>(rx) * rx * ry * ry) plot(x, y, code);
            }
        }
    }
    const PortraitRecord& record() const { return record_; }

private:
    PortraitRecord record_;
};

int hairline(const Face& face) { return kFaceCentreY - face.faceHeight / 2; }

void drawBody(Canvas& canvas, const Face& face) {
    canvas.fillRect(0, 0, kPortraitColumns - 1, kPortraitRows - 1, face.background);
    // Centred two rows below the picture, so only the upper part shows, as shoulders.
    canvas.fillEllipse(kFaceCentreX, kPortraitRows + 2, 30, 20, face.clothes);
    // The neck starts four rows above the chin, so the head overlaps it without a gap.
    canvas.fillRect(kFaceCentreX - 5, kFaceCentreY + face.faceHeight - 4, kFaceCentreX + 4, 64, face.skin);
}

// Must run before drawHead, which covers the middle and leaves a rim of hair around the face.
void drawHairBehind(Canvas& canvas, const Face& face) {
    if (face.hairStyle != HairStyle::Long) return;
    canvas.fillEllipse(kFaceCentreX, kFaceCentreY, face.faceWidth + 4, face.faceHeight + 4, face.hair);
    canvas.fillRect(kFaceCentreX - face.faceWidth - 4, kFaceCentreY, kFaceCentreX + face.faceWidth + 4, 60, face.hair);
}

void drawHead(Canvas& canvas, const Face& face) {
    for (int side : {-1, 1})
        canvas.fillEllipse(kFaceCentreX + side * face.faceWidth, kFaceCentreY + 2, 2, 4, face.skin);
    canvas.fillEllipse(kFaceCentreX, kFaceCentreY, face.faceWidth, face.faceHeight, face.skin);
}

void drawHairOnTop(Canvas& canvas, const Face& face) {
    if (face.hairStyle == HairStyle::Bald) return;
    const int top = kFaceCentreY - face.faceHeight - 2;
    // Cutting the larger ellipse at the hairline keeps the forehead free. For faceHeight 17 the
    // hair fills rows 17 to 28.
    canvas.fillEllipse(kFaceCentreX, kFaceCentreY, face.faceWidth + 2, face.faceHeight + 2, face.hair, top,
                       hairline(face));
    if (face.hairStyle == HairStyle::Topknot) canvas.fillEllipse(kFaceCentreX, top - 3, 5, 4, face.hair);
    if (face.hairStyle == HairStyle::Spiky) {
        for (int spike = -2; spike <= 2; ++spike) {
            const int tipX = kFaceCentreX + spike * (face.faceWidth / 2);
            for (int height = 0; height < 6; ++height) {
                // Each spike widens downwards to the top of the hair: its six rows are 1, 1, 3, 3,
                // 5 and 5 pixels wide.
                canvas.fillRect(tipX - height / 2, top - 5 + height, tipX + height / 2, top - 5 + height, face.hair);
            }
        }
    }
}

void drawFeatures(Canvas& canvas, const Face& face) {
    const int eyeY = kFaceCentreY - 2;
    for (int side : {-1, 1}) {
        const int eyeX = kFaceCentreX + side * face.eyeSpread;
        canvas.fillRect(eyeX - 3, eyeY - 4, eyeX + 2, eyeY - 4, face.hair);  // eyebrow
        canvas.fillEllipse(eyeX, eyeY, 3, 1, kWhite);
        // Covers the single white pixel above and below the eye's middle row, leaving white only
        // at the sides.
        canvas.fillRect(eyeX - 1, eyeY - 1, eyeX, eyeY + 1, face.eyes);
    }
    canvas.fillRect(kFaceCentreX, eyeY + 3, kFaceCentreX, eyeY + 7, face.shade);  // nose
    const int mouthY = kFaceCentreY + face.faceHeight / 2 + 2;
    if (face.beard == Beard::Full) {
        // Repaints the face's own ellipse from below the mouth down, so the beard follows the jaw.
        canvas.fillEllipse(kFaceCentreX, kFaceCentreY, face.faceWidth, face.faceHeight, face.hair, mouthY + 1);
    }
    if (face.beard != Beard::None) {
        canvas.fillRect(kFaceCentreX - face.mouthWidth - 2, mouthY - 2, kFaceCentreX + face.mouthWidth + 1, mouthY - 1,
                        face.hair);
    }
    canvas.fillRect(kFaceCentreX - face.mouthWidth, mouthY, kFaceCentreX + face.mouthWidth - 1, mouthY, face.mouth);
    if (face.smiling) {
        // The raised corners lie on the moustache's lower row, so they must be painted after it.
        canvas.plot(kFaceCentreX - face.mouthWidth - 1, mouthY - 1, face.mouth);
        canvas.plot(kFaceCentreX + face.mouthWidth, mouthY - 1, face.mouth);
    }
}

void drawNumberPlate(Canvas& canvas, int recordNumber) {
    const std::string number = std::to_string(recordNumber);
    const int top = kPortraitRows - kCellHeight - 1;
    canvas.fillRect(0, top, textWidth(number) + 1, kPortraitRows - 1, kBlack);
    // The text starts one pixel in from the plate's left and top edges. Being drawn last, the
    // plate stays readable over the clothes.
    forEachTextPixel(number, 1, top + 1, [&](int x, int y) { canvas.plot(x, y, kWhite); });
}

}  // namespace

void writeDemo(const std::filesystem::path& archive, std::ostream& out) {
    writeDemoArchive(archive);
    out << "Demo archive of " << kRecordCount << " portraits written to " << archive.string() << "\n";
}

PortraitRecord demoPortrait(int recordNumber) {
    const Face face = rollFace(recordNumber);
    Canvas canvas;
    drawBody(canvas, face);
    drawHairBehind(canvas, face);
    drawHead(canvas, face);
    drawHairOnTop(canvas, face);
    drawFeatures(canvas, face);
    drawNumberPlate(canvas, recordNumber);
    return canvas.record();
}

void writeDemoArchive(const std::filesystem::path& archive) {
    // Only a name known to be taken is refused here; a path that cannot be
    // looked up fails the creation below with its cause, and the creation
    // never replaces a file in any case.
    std::error_code error;
    // symlink_status does not follow links, so a link whose target is gone also counts as taken.
    if (std::filesystem::exists(std::filesystem::symlink_status(archive, error))) {
        throw ToolError(archive, "already exists; it is left as it is");
    }
    std::vector<PortraitRecord> records;
    // Record numbers start at 1, so record n stands at index n - 1. All portraits are ready before
    // the file is created.
    for (int recordNumber = 1; recordNumber <= kRecordCount; ++recordNumber)
        records.push_back(demoPortrait(recordNumber));
    writeNewArchive(archive, records);
}

}  // namespace vexo
