#pragma once

#include "editor/portrait_editor.hpp"
#include "portrait/records/portrait_record.hpp"

namespace vexo {

class ScreenServices;

// The record that the rows describe; only a "1" character is a set bit.
PortraitRecord rowsToRecord(const EditRows& rows);

// Asks "Do you want save? [Y/n]"; on "y", "Y" or Enter writes sip.dat from the
// rows, empties them and stores it into the record the user names.
void saveEdit(ScreenServices& services, EditRows& rows);

}  // namespace vexo
