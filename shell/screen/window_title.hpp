#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vexo {

// What the window's title tells: the program's name, the folder, the record
// being viewed or edited, and in the editor the cursor, the colour under it
// and whether a painted pixel is not saved yet. Fed by the commands as they
// go; it never draws anything on the screen.
class WindowTitle {
public:
    enum class Place { menu, view, edit, copy };

    static constexpr std::string_view kName = "Vexo Photo Editer V1.0";

    void setFolder(std::string folder) { folder_ = std::move(folder); }
    // A command starts (or the menu is back): what the last one showed goes.
    void enter(Place place);
    // A record was read into sip.dat, then expanded into bin.dat (a View).
    void recordRead(std::int64_t record) { readRecord_ = record; }
    void bitRowsWritten() { shownRecord_ = bitRowsRecord_ = readRecord_; }
    // The editor loaded bin.dat: it edits the record the last View showed.
    void editorLoaded() { editedRecord_ = bitRowsRecord_; }
    // The editor's cursor (portrait column and row) and the colour under it, if any.
    void editorCursor(int column, int row, std::optional<std::string_view> colourName);
    void painted() { modified_ = true; }
    // A record was written into the archive: an edit is saved.
    void recordWritten(std::int64_t record);

    bool unsavedEdit() const { return modified_; }
    Place place() const { return place_; }
    std::string text() const;

private:
    std::string folder_;
    Place place_ = Place::menu;
    std::optional<std::int64_t> readRecord_;
    std::optional<std::int64_t> bitRowsRecord_;
    std::optional<std::int64_t> shownRecord_;  // on the View screen
    std::optional<std::int64_t> editedRecord_;
    std::optional<int> column_, row_;
    std::string colourName_;
    bool modified_ = false;
};

}  // namespace vexo
