#pragma once

#include <string>

#include "operations/archive_operations.hpp"
#include "operations/export_operations.hpp"
#include "operations/history_operations.hpp"
#include "operations/import_operations.hpp"
#include "operations/patch_operations.hpp"

namespace vexo {

// Each operation's report as its command prints it: the text, and the one
// JSON object of --json (docs/guide/vexo-tool.md), byte for byte; the page and
// a server render a report with the same functions. Each is defined in its
// command's file (importText in commands/batch_report.cpp, shared by import and
// sheet-import; the history's in commands/history_report.cpp). A JSON object
// ends in a newline, as --json prints it. The reports of commands without
// --json (export, sheet, demo, undo, redo, restore, check, patch create, and
// import's one picture not compared first) have a JSON form here too, for the
// page and a server.

std::string importText(const ImportReport& report);  // compared with the archive first
std::string importJson(const ImportReport& report);
std::string importOneText(const ImportReport& report);  // one picture, not compared first
std::string importOneJson(const ImportReport& report);  // its JSON form (the command prints only the text)
// The face an import's conversion used: {"x", "y", "width", "height" (in the
// picture's pixels as shown), "source" ("found", "given" or "guessed"),
// "picture_width", "picture_height"}; importJson gives it as "face".
std::string faceJson(const ConversionFace& face);

std::string exportText(const ExportReport& report);
std::string sheetText(const ExportReport& report);
std::string exportJson(const ExportReport& report);  // export and sheet; a PNG for "-" as its length

std::string diffText(const DiffReport& report);
std::string diffJson(const DiffReport& report);

std::string demoText(const DemoReport& report);
std::string demoJson(const DemoReport& report);

std::string historyText(const HistoryReport& report);
std::string historyJson(const HistoryReport& report);
std::string takeBackText(const TakeBackReport& report, bool redo);
std::string takeBackJson(const TakeBackReport& report);
std::string restoreText(const RestoreReport& report);
std::string restoreJson(const RestoreReport& report);
std::string checkText(const CheckReport& report);
std::string checkJson(const CheckReport& report);

std::string patchCreateText(const PatchCreateReport& report);
std::string patchCreateJson(const PatchCreateReport& report);
std::string patchApplyText(const PatchApplyReport& report);  // the records; with the summary unless refused
std::string patchApplyJson(const PatchApplyReport& report);
std::string patchShowText(const PatchShowReport& report);
std::string patchShowJson(const PatchShowReport& report);

}  // namespace vexo
