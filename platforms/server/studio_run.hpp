#pragma once

#include "commands/batch_report.hpp"
#include "commands/studio.hpp"

namespace vexo {

// vexo-tool studio: finds the folder as the editor does (start/), claims it
// (a second studio on it opens the first one's address instead), serves the
// page and the calls `make` answers on its kaodata.dat, opens the browser
// and prints the address, then sleeps until Ctrl+C. The exit status.
int serveStudio(const StudioRequest& request, const ToolIo& io, const MakeStudioHandler& make);

}  // namespace vexo
