#include "shell/screen/screen_services.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "shell/files/fatal_error.hpp"
#include "shell/screen/key_codes.hpp"
#include "shell/screen/number_entry.hpp"
#include "shell/screen_facts/glyphs.hpp"

namespace vexo {

namespace {

constexpr unsigned char kFirstPrintable = 32;
constexpr int kColourMask = kColourCount - 1;  // colours wrap into 0-15
constexpr std::size_t kMaxEntryLength = 255;
constexpr const char* kRedoFromStart = "Redo from start";

static_assert(kCellWidth == sizeof(std::uint64_t), "a glyph row is written as one 64-bit word");
constexpr std::uint64_t kEveryByte = 0x0101010101010101u;

// For each byte of glyph bits, eight bytes in memory order: 0xFF where its bit
// is set, the leftmost pixel (bit 7) first, whatever the byte order.
constexpr std::array<std::uint64_t, 256> kGlyphRowMasks = [] {
    static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big);
    std::array<std::uint64_t, 256> masks{};
    for (unsigned bits = 0; bits < masks.size(); ++bits) {
        for (int x = 0; x < kCellWidth; ++x) {
            const int shift = 8 * (std::endian::native == std::endian::little ? x : kCellWidth - 1 - x);
            if (bits & (0x80u >> x)) masks[bits] |= std::uint64_t{0xFF} << shift;
        }
    }
    return masks;
}();

// Leading blanks and trailing spaces dropped; a quoted entry gives the text in
// its quotes. A comma outside quotes, or text after the closing quote, is refused.
bool parseText(const std::string& entry, std::string& text) {
    const auto first = entry.find_first_not_of(" \t");
    if (first == std::string::npos) {
        text.clear();
        return true;
    }
    std::string rest = entry.substr(first);
    rest.erase(rest.find_last_not_of(' ') + 1);
    if (rest.front() == '"') {
        const auto close = rest.find('"', 1);
        if (close == std::string::npos) {
            text = rest.substr(1);
            return true;
        }
        if (rest.find_first_not_of(' ', close + 1) != std::string::npos) return false;
        text = rest.substr(1, close - 1);
        return true;
    }
    if (rest.find(',') != std::string::npos) return false;
    text = rest;
    return true;
}

}  // namespace

std::string formatNumber(double value) {
    std::string digits;
    if (value == std::floor(value) && std::fabs(value) < 1e15) {
        digits = std::to_string(static_cast<long long>(std::fabs(value)));
    } else {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.7G", std::fabs(value));
        digits = buffer;
    }
    return (value < 0 ? "-" : " ") + digits + " ";
}

ScreenServices::ScreenServices(Platform& platform, std::filesystem::path workingDirectory)
    : FileServices(std::move(workingDirectory)), platform_(platform) {
    title_.setFolder(FileServices::workingDirectory().string());
    setLockWaiter(&lockWaiter_);
}

void ScreenServices::showFrame() {
    platform_.showDrawn(frame_, drawn_);
    drawn_.clear();
    std::string text = title_.text();
    if (titleShown_ && text == shownTitle_ && title_.unsavedEdit() == shownUnsaved_) return;
    platform_.setTitle(text, title_.unsavedEdit());
    shownTitle_ = std::move(text);
    shownUnsaved_ = title_.unsavedEdit();
    titleShown_ = true;
}

void ScreenServices::enterGraphicsMode() {
    if (graphicsMode_) return;
    graphicsMode_ = true;
    frame_.pixels.fill(0);
    drawn_.addWholeScreen();
    row_ = column_ = 1;
    textColour_ = kDefaultColour;
}

void ScreenServices::leaveGraphicsMode() {
    showFrame();
    platform_.close();
    graphicsMode_ = false;
}

void ScreenServices::clearScreen() {
    frame_.pixels.fill(0);
    drawn_.addWholeScreen();
    row_ = column_ = 1;
}

void ScreenServices::moveCursor(int row, int column) {
    row_ = std::clamp(row, 1, kTextRows);
    column_ = std::clamp(column, 1, kTextColumns);
}

void ScreenServices::setTextColour(int colour) { textColour_ = colour & kColourMask; }

void ScreenServices::scrollUp() {
    const std::size_t rowBytes = static_cast<std::size_t>(kScreenWidth) * kCellHeight;
    std::copy(frame_.pixels.begin() + rowBytes, frame_.pixels.end(), frame_.pixels.begin());
    std::fill(frame_.pixels.end() - rowBytes, frame_.pixels.end(), std::uint8_t{0});
    drawn_.addWholeScreen();
}

void ScreenServices::newLine() {
    column_ = 1;
    if (row_ == kTextRows) {
        scrollUp();
    } else {
        ++row_;
    }
}

// The glyphs of `run` from the cursor on, all on the cursor's row, their
// cells handed over as one area; the cursor goes past them, and from beyond
// column 80 to the next row. True when it went to the next row.
bool ScreenServices::putGlyphs(std::string_view run) {
    const int left = (column_ - 1) * kCellWidth;
    const int top = (row_ - 1) * kCellHeight;
    const int width = static_cast<int>(run.size()) * kCellWidth;
    drawn_.add(left, top, left + width - 1, top + kCellHeight - 1);
    // A glyph row is eight pixels: its mask of 0xFF bytes where the bits are
    // set, and-ed with the colour in every byte, is written at once.
    const std::uint64_t colourBytes = kEveryByte * static_cast<std::uint8_t>(textColour_);
    std::uint8_t* cell = &frame_.at(left, top);
    for (char character : run) {
        const std::uint8_t* bits = kGlyphs[static_cast<unsigned char>(character)];
        std::uint8_t* out = cell;
        for (int y = 0; y < kCellHeight; ++y, out += kScreenWidth) {
            const std::uint64_t row = kGlyphRowMasks[bits[y]] & colourBytes;
            std::memcpy(out, &row, sizeof row);
        }
        cell += kCellWidth;
    }
    column_ += static_cast<int>(run.size());
    if (column_ <= kTextColumns) return false;
    newLine();
    return true;
}

bool ScreenServices::putGlyph(unsigned char character) {
    const char c = static_cast<char>(character);
    return putGlyphs(std::string_view(&c, 1));
}

void ScreenServices::printText(std::string_view text, bool lineEnd) {
    while (!text.empty()) {
        const std::size_t room = static_cast<std::size_t>(kTextColumns - column_ + 1);
        const std::string_view run = text.substr(0, room);
        putGlyphs(run);
        text.remove_prefix(run.size());
    }
    if (lineEnd) newLine();
}

void ScreenServices::printNumber(double value, bool lineEnd) { printText(formatNumber(value), lineEnd); }

void ScreenServices::setPixel(int x, int y, int colour) {
    if (x < 0 || y < 0 || x >= kScreenWidth || y >= kScreenHeight) return;
    frame_.at(x, y) = static_cast<std::uint8_t>(colour & kColourMask);
    drawn_.add(x, y, x, y);
}

void ScreenServices::fillBox(int x1, int y1, int x2, int y2, int colour) {
    const int left = std::max(std::min(x1, x2), 0);
    const int right = std::min(std::max(x1, x2), kScreenWidth - 1);
    const int top = std::max(std::min(y1, y2), 0);
    const int bottom = std::min(std::max(y1, y2), kScreenHeight - 1);
    if (left <= right && top <= bottom) drawn_.add(left, top, right, bottom);
    for (int y = top; y <= bottom; ++y) {
        for (int x = left; x <= right; ++x) frame_.at(x, y) = static_cast<std::uint8_t>(colour & kColourMask);
    }
}

void ScreenServices::drawBox(int x1, int y1, int x2, int y2, int colour) {
    const int left = std::min(x1, x2), right = std::max(x1, x2);
    const int top = std::min(y1, y2), bottom = std::max(y1, y2);
    fillBox(left, top, right, top, colour);
    fillBox(left, bottom, right, bottom, colour);
    fillBox(left, top, left, bottom, colour);
    fillBox(right, top, right, bottom, colour);
}

char ScreenServices::waitKey() {
    if (pendingScanCode_) {
        const unsigned char code = *pendingScanCode_;
        pendingScanCode_.reset();
        return static_cast<char>(code);
    }
    showFrame();
    // The working files written since the last key reach the disk once the
    // frame they made is on screen: before the wait for the key where the
    // platform can tell, or else once the key is taken.
    struct FlushWorkingFiles final : OnScreen {
        explicit FlushWorkingFiles(ScreenServices& services) : services(services) {}
        void run() override { services.flushWorkingFiles(); }
        ScreenServices& services;
    } flush(*this);
    const Key key = platform_.nextKeyAfter(flush);
    if (key.character == 0) pendingScanCode_ = key.scanCode;
    return static_cast<char>(key.character);
}

void ScreenServices::backspace(std::size_t typedBefore) {
    if (typedBefore == 0) return;
    if (column_ > 1) {
        --column_;
    } else if (row_ > 1) {
        --row_;
        column_ = kTextColumns;
    }
    fillBox((column_ - 1) * kCellWidth, (row_ - 1) * kCellHeight, column_ * kCellWidth - 1, row_ * kCellHeight - 1, 0);
}

std::string ScreenServices::readLine(std::string_view prompt) {
    printText(prompt);
    std::string entry;
    bool echoWrapped = false;  // the last typed character filled column 80
    for (;;) {
        const auto key = static_cast<unsigned char>(waitKey());
        if (key == 0) {
            waitKey();  // the scan code of a key without a character
            continue;
        }
        if (key == keys::kEnter) break;
        if (key == keys::kBackspace) {
            backspace(entry.size());
            if (!entry.empty()) entry.pop_back();
            echoWrapped = false;
            continue;
        }
        if (key < kFirstPrintable || key == keys::kDelete || entry.size() >= kMaxEntryLength) continue;
        entry.push_back(static_cast<char>(key));
        echoWrapped = putGlyph(key);
    }
    // Enter moves to the next row; an echo that filled column 80 is there already.
    if (!echoWrapped) newLine();
    return entry;
}

void ScreenServices::redoFromStart() {
    if (column_ != 1) newLine();
    printText(kRedoFromStart, kLineEnd);
}

double ScreenServices::readNumber(std::string_view prompt) {
    return readNumber(prompt, [](double) { return true; });
}

double ScreenServices::readNumber(std::string_view prompt, const std::function<bool(double)>& accept) {
    for (;;) {
        double value = 0;
        if (parseNumberEntry(readLine(prompt), value) && accept(value)) return value;
        redoFromStart();
    }
}

std::string ScreenServices::readText(std::string_view prompt) {
    for (;;) {
        std::string text;
        if (parseText(readLine(prompt), text)) return text;
        redoFromStart();
    }
}

void ScreenServices::holdFrame() {
    showFrame();
    platform_.holdFrame();
}

bool ScreenServices::cursorRowIsBlank() const {
    const int top = (row_ - 1) * kCellHeight;
    const auto begin = frame_.pixels.begin() + static_cast<std::ptrdiff_t>(top) * kScreenWidth;
    return std::all_of(begin, begin + kCellHeight * kScreenWidth, [](std::uint8_t pixel) { return pixel == 0; });
}

void ScreenServices::reportFatal(const FatalError& error) {
    // A row of its own: never over text that already stands on the cursor's row.
    if (column_ != 1 || !cursorRowIsBlank()) newLine();
    printText(error.message(), kLineEnd);
    printText("in " + error.place(), kLineEnd);
    printText("Hit any key to return to system", kLineEnd);
    waitKey();
    leaveGraphicsMode();
}

}  // namespace vexo
