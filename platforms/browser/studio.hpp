#pragma once

#include <string>

#include "shell/screen/platform.hpp"
#include "shell/screen/screen_services.hpp"

namespace vexo {

// The page's panels call into the program through the functions of
// studio.cpp (exported to JavaScript): vexo-tool's own commands run on the
// working folder, a preview of a picture's conversion, the check of an
// archive before it is opened. Writes are refused unless the editor stands at
// its menu (or has ended): it then holds no file open and reads the archive
// afresh at its next command.
void studioAttach(ScreenServices& services, Platform& platform);
void studioEnded();
// Whether a panel may write now, and what it says when it may not.
bool studioMayWrite();
std::string studioRefusal();

}  // namespace vexo
