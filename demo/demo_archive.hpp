#pragma once

#include <filesystem>
#include <ostream>

#include "portrait/records/portrait_record.hpp"

namespace vexo {

// A face drawn by code for record n: background, skin, hair, eyes, beard and
// clothes vary with n, and n itself stands on a plate at the bottom left, so
// no two records are alike. The same n always gives the same face.
PortraitRecord demoPortrait(int recordNumber);

// A new archive of kRecordCount demo portraits. It appears under `archive`
// only when complete (see writeNewArchive); an existing
// file of that name, even one created while the demo is written, is left as
// it is and the demo fails with ToolError.
void writeDemoArchive(const std::filesystem::path& archive);
// The demo command: writeDemoArchive, then one line saying so.
void writeDemo(const std::filesystem::path& archive, std::ostream& out);

}  // namespace vexo
