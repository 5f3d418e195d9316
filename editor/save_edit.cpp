/*
 * Asks whether to keep the edit and, on yes, packs the rows of "0" and "1" into a record and
 * writes it out. The write-back that follows is passed no record, so that write has to come first.
 * With any other key nothing is written and the rows stay as they were.
 */
#include "editor/save_edit.hpp"

#include "portrait/records/hex_record_file.hpp"
#include "portrait/transfers/record_conversions.hpp"
#include "shell/screen/key_codes.hpp"
#include "shell/screen/screen_services.hpp"

namespace vexo {

namespace {

constexpr int kPromptRow = 25;
constexpr int kPromptColumn = 20;
constexpr int kPlaneWidth = kPortraitColumns;

bool meansSave(char key) { return key == 'y' || key == 'Y' || static_cast<unsigned char>(key) == keys::kEnter; }

}  // namespace

PortraitRecord rowsToRecord(const EditRows& rows) {
    PortraitRecord record;
    for (int row = 1; row <= kPortraitRows; ++row) {
        const std::string& text = rows[static_cast<std::size_t>(row - 1)];
        for (int column = 1; column <= kPortraitColumns; ++column) {
            for (int plane = 1; plane <= kPlanes; ++plane) {
                // The planes lie side by side, 64 characters each: column 3 of plane 2 is read at
                // index 2 + 64 = 66. The index is not checked, so each row needs all 192
                // characters.
                if (text[static_cast<std::size_t>(column - 1 + kPlaneWidth * (plane - 1))] == '1') {
                    record.bytes[byteIndexOf(column, row, plane)] |= bitMaskOf(column);
                }
            }
        }
    }
    return record;
}

void saveEdit(ScreenServices& services, EditRows& rows) {
    services.moveCursor(kPromptRow, kPromptColumn);
    services.printText("Do you want save? [Y/n]");
    const char key = services.waitKey();
    services.printText("", kLineEnd);
    if (!meansSave(key)) {
        services.printText("Thank you~", kLineEnd);
        return;
    }
    services.printText(kPleaseWait, kLineEnd);
    writeHexRecord(services, rowsToRecord(rows));
    rows.clear();
    services.printText("OK", kLineEnd);
    services.printText("Input Number....[1~307] : ");
    writeBackRecord(services, HistorySource::editorSave);
}

}  // namespace vexo
