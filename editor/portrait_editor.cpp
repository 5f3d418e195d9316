#include "editor/portrait_editor.hpp"

#include <algorithm>
#include <string_view>

#include "display/portrait_geometry.hpp"
#include "display/portrait_renderer.hpp"
#include "editor/save_edit.hpp"
#include "portrait/records/bit_row_file.hpp"
#include "portrait/records/pixel_code.hpp"
#include "portrait/records/portrait_record.hpp"
#include "shell/screen/screen_services.hpp"

namespace vexo {

namespace {

constexpr int kPlaneWidth = kPortraitColumns;  // characters of one plane in a row
constexpr int kLinesPerRow = kGroupsPerRow;    // bin.dat lines that make one row
constexpr int kLoadFileNumber = 4;

constexpr int kPromptRow = 2;
constexpr int kPromptColumn = 22;
constexpr std::string_view kLoadPrompt = "Do you want Load? [Y/N]";
// Blanks written from the prompt's column once the answer is in. They erase
// the prompt (columns 22 to 44) and the start of the answer typed after it:
// 29 reach column 50; 28 reach column 49, past the one-character "y" or "Y"
// that loads.
constexpr int kNoLoadBlanks = 29;
constexpr int kLoadBlanks = 28;
constexpr int kCoordinatesRow = 23;
constexpr int kCoordinatesColumn = 59;
constexpr int kErrorRow = 15;
constexpr int kErrorColumn = 61;
constexpr std::string_view kError = "Error....";
constexpr int kErrorBlanks = 15;  // columns 61 to 75: "Error...." and beyond

char bitCharacter(bool set) { return set ? '1' : '0'; }

std::string_view planeSlice(const std::string& line, int plane) {
    return std::string_view(line).substr(static_cast<std::size_t>(kPixelsPerByte * (plane - 1)), kPixelsPerByte);
}

}  // namespace

PortraitEditor::PortraitEditor(ScreenServices& services)
    : services_(services), rows_(kPortraitRows, std::string(kRowCharacters, '1')) {}

void PortraitEditor::run() {
    fillZoomArea(kDefaultColour);
    askToLoad();
    column_ = row_ = 1;
    drawCursor();
    if (!readCurrentColour()) currentColour_ = kDefaultColour;
    editLoop();
    saveEdit(services_, rows_);
    rows_.clear();
}

void PortraitEditor::askToLoad() {
    services_.moveCursor(kPromptRow, kPromptColumn);
    const std::string answer = services_.readText(kLoadPrompt);
    if (answer == "y" || answer == "Y") {
        load();
        return;
    }
    services_.moveCursor(kPromptRow, kPromptColumn);
    services_.printText(std::string(kNoLoadBlanks, ' '), kLineEnd);
}

// Rows fill from bin.dat eight lines at a time; a row whose eight lines are not
// all there keeps its white, and so does every row after it.
void PortraitEditor::load() {
    services_.moveCursor(kPromptRow, kPromptColumn);
    services_.printText(std::string(kLoadBlanks, ' '), kLineEnd);
    fillZoomArea(colour::kBlack);

    services_.openForReading(kBitRowName, kLoadFileNumber);
    for (auto& row : rows_) {
        std::string planes[kPlanes];
        bool complete = true;
        for (int line = 0; line < kLinesPerRow && complete; ++line) {
            if (services_.atEndOfFile(kLoadFileNumber)) {
                complete = false;
                break;
            }
            // A short line counts as cleared bits; characters past the 24th are not used.
            std::string digits = readBitRow(services_, kLoadFileNumber);
            digits.resize(kBitRowDigits, '0');
            for (int plane = 1; plane <= kPlanes; ++plane) planes[plane - 1] += planeSlice(digits, plane);
        }
        if (!complete) break;
        row = planes[0] + planes[1] + planes[2];
    }
    services_.closeFile(kLoadFileNumber);
    services_.title().editorLoaded();
    drawForEditor(services_);
}

void PortraitEditor::editLoop() {
    for (;;) {
        showCoordinates();
        char key = services_.waitKey();
        for (;;) {
            services_.moveCursor(kErrorRow, kErrorColumn);
            services_.printText(std::string(kErrorBlanks, ' '), kLineEnd);
            if (key == kEndEditKey) return;
            if (actOn(key)) break;
            services_.moveCursor(kErrorRow, kErrorColumn);
            services_.printText(kError, kLineEnd);
            key = services_.waitKey();
        }
    }
}

void PortraitEditor::showCoordinates() {
    services_.moveCursor(kCoordinatesRow, kCoordinatesColumn);
    services_.printText("X =");
    services_.printNumber(column_);
    services_.printText("Y =");
    services_.printNumber(row_, kLineEnd);
    services_.title().editorCursor(column_, row_, colourNameAt(column_, row_));
}

// Acts on a movement or paint key; false for any other key.
bool PortraitEditor::actOn(char key) {
    const auto* moveKey =
        std::find_if(kMoveKeys.begin(), kMoveKeys.end(), [key](const MoveKey& entry) { return entry.key == key; });
    if (moveKey != kMoveKeys.end()) {
        move(moveKey->columnStep, moveKey->rowStep);
        return true;
    }
    if (!pixelCodeForKey(key)) return false;
    paint(key);
    return true;
}

void PortraitEditor::move(int columnStep, int rowStep) {
    eraseCursor();
    column_ += columnStep;
    row_ += rowStep;
    if (column_ > kPortraitColumns) column_ = 1;
    if (row_ > kPortraitRows) row_ = 1;
    if (column_ < 1) column_ = kPortraitColumns;
    if (row_ < 1) row_ = kPortraitRows;
    readCurrentColour();
    drawCursor();
}

// The new colour shows in the zoom area only once the cursor moves on.
void PortraitEditor::paint(char key) {
    const NamedPixelCode entry = *pixelCodeForKey(key);
    std::string& row = rows_[static_cast<std::size_t>(row_ - 1)];
    const std::size_t at = static_cast<std::size_t>(column_ - 1);
    row[at] = bitCharacter(entry.code.plane1);
    row[at + kPlaneWidth] = bitCharacter(entry.code.plane2);
    row[at + 2 * kPlaneWidth] = bitCharacter(entry.code.plane3);
    currentColour_ = entry.code.screenColour();
    services_.title().painted();
    drawCursor();
}

void PortraitEditor::fillZoomArea(int colour) { services_.fillBox(PortraitGeometry::kZoomArea, colour); }

void PortraitEditor::drawCursor() {
    const ScreenBox cell = PortraitGeometry::zoomCell(column_, row_);
    services_.fillBox(cell, colour::kBlack);
    services_.drawBox(cell, kDefaultColour);
}

void PortraitEditor::eraseCursor() { services_.fillBox(PortraitGeometry::zoomCell(column_, row_), currentColour_); }

bool PortraitEditor::readCurrentColour() {
    const NamedPixelCode* entry = codeAt(column_, row_);
    if (entry == nullptr) return false;
    currentColour_ = entry->code.screenColour();
    return true;
}

const NamedPixelCode* PortraitEditor::codeAt(int column, int row) const {
    const std::string& text = rows_[static_cast<std::size_t>(row - 1)];
    const std::size_t at = static_cast<std::size_t>(column - 1);
    const char bits[kPlanes] = {text[at], text[at + kPlaneWidth], text[at + 2 * kPlaneWidth]};
    for (const auto& entry : kPixelCodes) {
        if (bits[0] == bitCharacter(entry.code.plane1) && bits[1] == bitCharacter(entry.code.plane2) &&
            bits[2] == bitCharacter(entry.code.plane3)) {
            return &entry;
        }
    }
    return nullptr;
}

std::optional<std::string_view> PortraitEditor::colourNameAt(int column, int row) const {
    const NamedPixelCode* entry = codeAt(column, row);
    if (entry == nullptr) return std::nullopt;
    return entry->name;
}

}  // namespace vexo
