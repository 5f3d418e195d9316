/*
 * Builds the window title from state that the commands report as they run. Entering a place clears
 * what the previous command showed, later calls fill in record, cursor and modified flag, and
 * text() joins the parts that are set. The folder and the records last read and expanded survive a
 * change of place.
 */
#include "shell/screen/window_title.hpp"

namespace vexo {

namespace {
constexpr std::string_view kSeparator = " - ";
}

void WindowTitle::enter(Place place) {
    place_ = place;
    shownRecord_.reset();
    editedRecord_.reset();
    column_.reset();
    row_.reset();
    colourName_.clear();
    modified_ = false;
}

void WindowTitle::editorCursor(int column, int row, std::optional<std::string_view> colourName) {
    column_ = column;
    row_ = row;
    colourName_ = colourName ? std::string(*colourName) : std::string();
}

void WindowTitle::recordWritten(std::int64_t record) {
    // In the editor a save also decides which record the title names: after writing record 7 it
    // reads "editing record 7", whatever was loaded before.
    if (place_ == Place::edit) editedRecord_ = record;
    modified_ = false;
}

std::string WindowTitle::text() const {
    std::string title(kName);
    if (!folder_.empty()) {
        title += kSeparator;
        title += folder_;
    }
    if (place_ == Place::view && shownRecord_) {
        title += kSeparator;
        title += "viewing record ";
        title += std::to_string(*shownRecord_);
    }
    if (place_ == Place::edit) {
        title += kSeparator;
        title += "editing";
        if (editedRecord_) {
            title += " record ";
            title += std::to_string(*editedRecord_);
        }
        // Column 12 and row 5 over a colour named Red add " - X 12 Y 5 Red".
        if (column_ && row_) {
            title += kSeparator;
            title += "X ";
            title += std::to_string(*column_);
            title += " Y ";
            title += std::to_string(*row_);
            if (!colourName_.empty()) {
                title += ' ';
                title += colourName_;
            }
        }
        if (modified_) {
            title += kSeparator;
            title += "modified";
        }
    }
    return title;
}

}  // namespace vexo
