// Each operation of the studio: its request's fields, checked in the order
// and with the words its command uses, and its report rendered as the
// command renders it.
#include "studio_api/api_operations.hpp"

#include <optional>

#include "archive_access/tool_archive.hpp"
#include "archive_access/tool_error.hpp"
#include "commands/batch_report.hpp"
#include "commands/command_reports.hpp"
#include "commands/export.hpp"
#include "commands/grammar.hpp"
#include "operations/record_range.hpp"
#include "pictures/picture_conversion.hpp"
#include "portrait/records/archive_history.hpp"

namespace vexo {
namespace {

namespace fs = std::filesystem;

// A JSON renderer's object without the newline --json ends it with.
std::string object(std::string json) {
    while (!json.empty() && json.back() == '\n') json.pop_back();
    // The empty() test keeps back() off an empty string, and the loop drops every newline at the
    // end, so "{}\n" comes back as "{}".
    return json;
}

// Leaves the answer's third member empty. patchApply, which has a refusal to carry in it, builds
// its ApiAnswer itself.
ApiAnswer answer(const std::string& json, std::string text) { return {object(json), std::move(text), {}}; }

// A field the operation cannot go without.
template <typename Value>
Value required(const ApiRequest& request, std::optional<Value> value, const char* name) {
    // Relies on refuse() not returning: the next line dereferences the optional without another
    // test.
    if (!value) request.refuse(std::string(name) + " is missing");
    // `value` is this function's own copy, so its content can be moved out to the caller.
    return std::move(*value);
}

// `name` is taken only with `other`, as --scale needs --preview.
void needs(const ApiRequest& request, const char* name, const char* other) {
    // One-way: `other` without `name` passes. A preview without a scale is fine, a scale without a
    // preview is refused.
    if (request.has(name) && !request.has(other)) request.refuse(std::string(name) + " needs " + other);
}

// Goes by has() alone and reads neither value, so the order of the two names matters to the
// wording and not to the result.
void excludes(const ApiRequest& request, const char* name, const char* other) {
    if (request.has(name) && request.has(other)) request.refuse(std::string(name) + " excludes " + other);
}

// A part of the picture, X,Y,W,H: crop's, or face's.
PictureBox boxOf(const ApiRequest& request, const char* name) {
    // The text is dereferenced unchecked, so callers must have asked has(name) first, as
    // conversionOf does for crop and face.
    const std::optional<PictureBox> box = parseBox(*request.text(name));
    if (!box) request.refuse(std::string(name) + " " + kCropRule);
    return *box;
}

// fit, crop, face, tone, dither (or nearest) and background, as import's
// options take them, with their rules.
ConversionOptions conversionOf(const ApiRequest& request) {
    // The steps below build on one another: fit is read first, crop and face then test it and add
    // to it, and tone fills in a default where none of them set one. Moving a step changes which
    // combinations are refused and with which words.
    ConversionOptions conversion;
    // A reference, so the steps below write straight into the result. It stays empty when none of
    // fit, crop, face and tone is given.
    std::optional<FitOptions>& fit = conversion.fit;
    if (const auto text = request.text("fit")) {
        fit = parseFit(*text);
        // parseFit gives an empty optional for a text it does not know, which is told apart here
        // from a fit that was not asked for.
        if (!fit) request.refuse("fit " + fitRule());
    }
    if (request.has("crop")) {
        const PictureBox box = boxOf(request, "crop");
        // Must come before the default is filled in below, while `fit` still holds just what the
        // request's own fit field said.
        if (fit && fit->findFace) request.refuse("crop cannot go with fit face: both choose the part of the picture");
        // A crop alone gets the default fit with its box; a crop beside a named fit keeps that fit
        // and adds the box to it.
        if (!fit) fit = FitOptions{};
        fit->box = box;
    }
    if (request.has("face")) {
        const PictureBox face = boxOf(request, "face");
        // Asked before the fit test below: crop has already filled `fit` in by now, so a face
        // beside a crop would otherwise be judged there as if the request had named a fit.
        excludes(request, "face", "crop");
        if (fit && !fit->findFace) request.refuse("face goes with fit face (or alone), not another fit");
        // A face given alone means the same as with fit face, so the options are made by parsing
        // that very word.
        if (!fit) fit = parseFit("face");
        fit->face = face;
    }
    if (const auto tone = request.text("tone")) {
        if (!parseTone(*tone)) request.refuse("tone is none or face");
        conversion.tone = *parseTone(*tone);
        // A tone needs a fit to go with it, so a request with nothing but a tone, even none,
        // leaves here with the default fit set.
        if (!fit) fit = FitOptions{};
    }
    // Both fields end up in conversion.dither; without this refusal a nearest would silently
    // replace the dither named beside it.
    excludes(request, "nearest", "dither");
    if (const auto dither = request.text("dither")) {
        conversion.dither = parseDither(*dither);
        if (!conversion.dither) request.refuse("dither is none, fs, ordered or blue");
    }
    // nearest is the older-style switch for no dithering at all. With neither field,
    // conversion.dither keeps its default.
    if (request.flag("nearest")) conversion.dither = DitherMethod::None;
    if (const auto background = request.text("background")) {
        const std::optional<Rgb> colour = parsePortraitColour(*background);
        if (!colour) request.refuse("background is one of " + paletteOrder());
        conversion.background = *colour;
    }
    return conversion;
}

// A picture the operation writes beside its work (preview, png): a PNG's name.
fs::path pictureOf(const ApiRequest& request, const char* name, const char* command) {
    // A field left out gives an empty path, which callers take as "no picture": the imports test
    // preview.empty(), patchShow png.empty(), and contactSheet turns it into a refusal.
    const std::optional<std::string> picture = request.fileName(name);
    if (!picture) return {};
    requirePngName(command, *picture, false);
    return *picture;
}

// The one-picture half of importPictures, which has already checked the field names and that
// picture is there; the unchecked dereference of the picture's name below depends on that.
ApiAnswer importOne(const ApiRequest& request, const ApiContext& context, ApiCall& call) {
    const std::string records = required(request, request.records("records"), "records");
    const std::optional<std::vector<int>> numbers = parseRecordRange(records);
    if (!numbers) requireRecordNumber(context.archive, records);  // throws its message
    // Braced initialisers are evaluated left to right, so this order is also the order in which
    // bad fields are refused: picture, conversion, the flags, preview, scale. `numbers` holds a
    // value here, as the line above throws otherwise.
    ImportPictureOptions options{context.archive,
                                 *numbers,
                                 *request.fileName("picture"),
                                 conversionOf(request),
                                 request.flag("dry_run"),
                                 request.flag("only_changed"),
                                 pictureOf(request, "preview", "import"),
                                 request.scale("scale")};
    // start() comes after the last field is read, here as in the other operations, so a malformed
    // request is refused before the call starts. Asking for a preview sets the first argument just
    // as dry_run does.
    const OperationContext& with = call.start(options.dryRun || !options.preview.empty(), {context.archive});
    const ImportReport report = importPicture(options, with);
    // A report with `compared` set is rendered like a batch's; otherwise the one-picture form is
    // used.
    return report.compared ? answer(importJson(report), importText(report))
                           : answer(importOneJson(report), importOneText(report));
}

ApiAnswer importPictures(const ApiRequest& request, const ApiContext& context, ApiCall& call) {
    // The fields of both forms, one picture into records or several pictures, are allowed together
    // here; the rules below then sort out which may meet. importOne does not repeat this check.
    request.allow({"records", "picture", "pictures", "fit", "crop", "face", "tone", "dither", "nearest", "background",
                   "dry_run", "only_changed", "preview", "scale"});
    excludes(request, "picture", "pictures");
    needs(request, "records", "picture");
    needs(request, "scale", "preview");
    if (request.has("picture")) return importOne(request, context, call);
    // Past the branch above there is no picture, so an only_changed that reaches this line is
    // refused.
    needs(request, "only_changed", "picture");
    ImportBatchOptions options{
        context.archive,         request.fileNames("pictures"),           conversionOf(request),
        request.flag("dry_run"), pictureOf(request, "preview", "import"), request.scale("scale")};
    // One test for two cases: neither picture nor pictures was given, or pictures is an empty
    // list. It runs after the options are built, so a bad fit or preview name is reported first.
    if (options.files.empty()) request.refuse("picture (with records) or pictures is missing");
    const OperationContext& with = call.start(options.dryRun || !options.preview.empty(), {context.archive});
    const ImportReport report = importBatch(options, with);
    return answer(importJson(report), importText(report));
}

ApiAnswer importSheet(const ApiRequest& request, const ApiContext& context, ApiCall& call) {
    request.allow({"sheet", "only", "nearest", "dry_run", "preview", "scale"});
    needs(request, "scale", "preview");
    const std::string sheet = required(request, request.fileName("sheet"), "sheet");
    // Without `only`, the whole sheet is taken: the missing field is read as the range "all".
    const std::vector<int> numbers = requireRecordRange(request.records("only").value_or("all"));
    ImportSheetOptions options{context.archive,
                               sheet,
                               numbers,
                               request.flag("nearest"),
                               request.flag("dry_run"),
                               pictureOf(request, "preview", "sheet-import"),
                               request.scale("scale")};
    const OperationContext& with = call.start(options.dryRun || !options.preview.empty(), {context.archive});
    // The qualifier picks the operation declared in vexo itself rather than this function, which
    // has the same name in the unnamed namespace.
    const ImportReport report = vexo::importSheet(options, with);
    return answer(importJson(report), importText(report));
}

ApiAnswer exportRecords(const ApiRequest& request, const ApiContext& context, ApiCall& call) {
    request.allow({"records", "out", "folder", "scale", "force"});
    const std::string records = required(request, request.records("records"), "records");
    const std::string out = required(request, request.fileName("out"), "out");
    const bool folder = request.flag("folder");
    // Either brace is enough to make `out` a template, since find_first_of looks for one character
    // of the set.
    const bool isTemplate = out.find_first_of("{}") != std::string::npos;
    const int scale = request.scale("scale");
    // Three ways to name the output: a plain file name takes exactly one record and is handled
    // here; a folder or a template takes a range and goes to exportBatch below.
    if (!folder && !isTemplate) {
        const ExportPictureOptions options{context.archive,
                                           requireOneExportRecord(context.archive, records, out, false), out, scale};
        const OperationContext& with = call.start(false, {context.archive});
        const ExportReport report = exportPicture(options, with);
        return answer(exportJson(report), exportText(report));
    }
    const std::vector<int> numbers = requireRecordRange(records);
    // A folder's name need not look like a PNG's, so just the template is checked. The plain name
    // was dealt with in the branch above.
    if (isTemplate) requirePngName("export", out, false);
    // A folder is named as the command line names a new one, ending in /.
    const ExportBatchOptions options{context.archive, numbers, folder ? out + "/" : out,
                                     folder,          scale,   request.flag("force")};
    const OperationContext& with = call.start(false, {context.archive});
    const ExportReport report = exportBatch(options, with);
    return answer(exportJson(report), exportText(report));
}

ApiAnswer contactSheet(const ApiRequest& request, const ApiContext& context, ApiCall& call) {
    request.allow({"out", "scale"});
    const fs::path out = pictureOf(request, "out", "sheet");
    // required() does not fit here, as pictureOf reports a missing field by an empty path and not
    // by an empty optional.
    if (out.empty()) request.refuse("out is missing");
    const SheetOptions options{context.archive, out, request.scale("scale")};
    const OperationContext& with = call.start(false, {context.archive});
    const ExportReport report = writeContactSheet(options, with);
    return answer(exportJson(report), sheetText(report));
}

// The archive a request compares with: the file `base` names, else the
// archive as it was opened.
fs::path baseOf(const ApiRequest& request, const ApiContext& context) {
    // A base named in the request wins over the archive as it was opened. With neither there is
    // nothing to compare with, and the request is refused rather than compared with an empty path.
    if (const auto base = request.fileName("base")) return *base;
    if (context.opened.empty()) request.refuse("base is missing (there is no archive as it was opened)");
    return context.opened;
}

ApiAnswer diff(const ApiRequest& request, const ApiContext& context, ApiCall& call) {
    request.allow({"base", "records", "png", "scale"});
    needs(request, "scale", "png");
    const fs::path base = baseOf(request, context);
    const DiffOptions options{base, context.archive, requireRecordRange(request.records("records").value_or("all")),
                              pictureOf(request, "png", "diff"), request.scale("scale")};
    // Two archives are read, so both are listed for the call, where the other operations that pass
    // a list name just the open one.
    const OperationContext& with = call.start(false, {base, context.archive});
    const DiffReport report = diffArchives(options, with);
    return answer(diffJson(report), diffText(report));
}

ApiAnswer demo(const ApiRequest& request, const ApiContext&, ApiCall& call) {
    request.allow({"out"});
    // The demo is written to a file of its own and takes nothing from the open archive, hence the
    // unnamed context.
    const DemoOptions options{required(request, request.fileName("out"), "out")};
    const OperationContext& with = call.start(false);
    const DemoReport report = writeDemoOf(options, with);
    return answer(demoJson(report), demoText(report));
}

ApiAnswer history(const ApiRequest& request, const ApiContext& context, ApiCall& call) {
    request.allow({"records", "since"});
    HistoryOptions options{context.archive, std::nullopt, 0};
    // Without records the option stays nullopt, which differs from an empty selection: no filter
    // was asked for.
    if (const auto records = request.records("records")) {
        const std::vector<int> numbers = requireRecordRange(*records);
        options.records.emplace(numbers.begin(), numbers.end());
    }
    options.since = request.entry("since", context.archive, 0).value_or(0);
    const OperationContext& with = call.start(false, {context.archive});
    const HistoryReport report = readHistory(options, with);
    return answer(historyJson(report), historyText(report));
}

ApiAnswer undo(const ApiRequest& request, const ApiContext& context, ApiCall& call) {
    request.allow({"to"});
    // An absent `to` is passed on as an empty optional for undoChange to interpret, unlike
    // history's `since`, which becomes 0.
    const UndoOptions options{context.archive, request.entry("to", context.archive, 0)};
    const OperationContext& with = call.start(false, {context.archive});
    const TakeBackReport report = undoChange(options, with);
    return answer(takeBackJson(report), takeBackText(report, false));
}

ApiAnswer redo(const ApiRequest& request, const ApiContext& context, ApiCall& call) {
    request.allow({});
    const RedoOptions options{context.archive};
    const OperationContext& with = call.start(false, {context.archive});
    const TakeBackReport report = redoChange(options, with);
    // Undo and redo share one report type; the last argument tells the text renderer which of them
    // it was, true for redo.
    return answer(takeBackJson(report), takeBackText(report, true));
}

ApiAnswer restore(const ApiRequest& request, const ApiContext& context, ApiCall& call) {
    request.allow({"records", "before", "original"});
    const std::string records = required(request, request.records("records"), "records");
    // One number keeps the messages of one record, as the command's does.
    const bool single = !records.empty() && records.find_first_not_of("0123456789") == std::string::npos;
    // "12" is all digits and goes through requireRecordNumber as one record; a text with any other
    // character, such as "3-5", is read as a range. `single` also travels in the options.
    const std::vector<int> numbers =
        single ? std::vector<int>{requireRecordNumber(context.archive, records)} : requireRecordRange(records);
    const bool original = request.flag("original");
    // Tests the flag's value where excludes() would go by presence, so an original given as false
    // may stand beside before.
    if (original && request.has("before")) request.refuse("before excludes original");
    if (!original && !request.has("before")) request.refuse("before (an entry) or original is missing");
    // The two refusals above leave exactly one choice: either original is set and the 0 is a mere
    // filler, or before is present and can be dereferenced.
    const std::int64_t before = original ? 0 : *request.entry("before", context.archive, 1);
    const RestoreOptions options{context.archive, numbers, single, before, original};
    const OperationContext& with = call.start(false, {context.archive});
    const RestoreReport report = restoreRecords(options, with);
    return answer(restoreJson(report), restoreText(report));
}

ApiAnswer check(const ApiRequest& request, const ApiContext& context, ApiCall& call) {
    request.allow({});
    const CheckOptions options{context.archive};
    const OperationContext& with = call.start(false);
    const CheckReport report = checkArchive(options, with);
    return answer(checkJson(report), checkText(report));
}

ApiAnswer patchCreate(const ApiRequest& request, const ApiContext& context, ApiCall& call) {
    request.allow({"out", "base", "since", "records", "format", "title", "author", "description", "force"});
    PatchCreateOptions options;
    options.out = required(request, request.fileName("out"), "out");
    options.since = request.entry("since", context.archive, 0);
    // Tests whether the field was given, not its value: a since of 0 takes this branch too.
    if (options.since) {
        // This branch reads neither base nor records, so they are refused instead of being
        // silently dropped.
        excludes(request, "since", "base");
        excludes(request, "since", "records");
        // With since, the archive serves as the base and `modded` is left unset; without it, the
        // base is a second file and the open archive is the modded one.
        options.base = context.archive;
    } else {
        options.base = baseOf(request, context);
        options.modded = context.archive;
        // Kept as the request's text, or empty when absent; unlike in diff, the range is not
        // parsed here.
        options.range = request.records("records");
    }
    const std::string format = request.text("format").value_or("vxp");
    if (format != "vxp" && format != "bps") request.refuse("format is vxp or bps");
    options.bps = format == "bps";
    options.title = request.text("title").value_or("");
    options.author = request.text("author").value_or("");
    options.description = request.text("description").value_or("");
    options.force = request.flag("force");
    const OperationContext& with = call.start(false);
    const PatchCreateReport report = createPatch(options, with);
    return answer(patchCreateJson(report), patchCreateText(report));
}

ApiAnswer patchApply(const ApiRequest& request, const ApiContext& context, ApiCall& call) {
    request.allow({"patch", "dry_run", "skip_conflicts", "force"});
    excludes(request, "force", "skip_conflicts");
    const PatchApplyOptions options{context.archive, required(request, request.fileName("patch"), "patch"),
                                    request.flag("dry_run"), request.flag("skip_conflicts"), request.flag("force")};
    const OperationContext& with = call.start(options.dryRun, {context.archive});
    const PatchApplyReport report = applyPatch(options, with);
    // A refusal found while applying is returned beside the report, so the caller still gets the
    // JSON and text that go with it.
    return ApiAnswer{object(patchApplyJson(report)), patchApplyText(report), report.refusal};
}

ApiAnswer patchShow(const ApiRequest& request, const ApiContext& context, ApiCall& call) {
    request.allow({"patch", "archive", "png", "scale"});
    needs(request, "scale", "png");
    PatchShowOptions options{required(request, request.fileName("patch"), "patch"),
                             {},
                             pictureOf(request, "png", "patch"),
                             request.scale("scale")};
    // Here `archive` is a yes-or-no field, not a path: when true, the open archive is used. Until
    // then the option is the empty path set above.
    if (request.flag("archive")) options.archive = context.archive;
    // Has to follow the line above, because an empty options.archive is how a request without
    // archive is recognised.
    if (!options.png.empty() && options.archive.empty()) {
        request.refuse(
            "png needs archive: a patch carries only the new portraits and the CRC-32s of those they replace");
    }
    const OperationContext& with = call.start(false);
    const PatchShowReport report = showPatch(options, with);
    return answer(patchShowJson(report), patchShowText(report));
}

std::string setJson(const ChangeSetInfo* set) {
    // A null pointer means there is no such change set and becomes the bare JSON word null.
    // Otherwise a set from 4 to 6 begins {"first": 4, "last": 6, and the source is quoted by
    // jsonString.
    if (set == nullptr) return "null";
    return "{\"first\": " + std::to_string(set->first) + ", \"last\": " + std::to_string(set->last) +
           ", \"source\": " + jsonString(sourceName(set->kind)) + "}";
}

// What the next undo and redo would take back: {"undo": {"first", "last",
// "source"} or null, "redo": the same}. Read under the lock, nothing written.
ApiAnswer state(const ApiRequest& request, const ApiContext& context, ApiCall& call) {
    request.allow({});
    const OperationContext& with = call.start(false);
    std::string json;
    // The JSON is put together inside the callback, while the view is at hand, and just the
    // finished string outlives it.
    readArchiveHistory(with.lock, context.archive, [&](const ArchiveState&, const HistoryView& view) {
        json = "{\"undo\": " + setJson(view.index.toUndo()) + ", \"redo\": " + setJson(view.index.toRedo()) + "}";
    });
    // Built above without a newline at its end, so object() is not needed. The text part stays
    // empty.
    return ApiAnswer{json, {}, {}};
}

// The command table's facts of `name`; a name it lacks stops the build.
constexpr CommandFacts factsOf(std::string_view name) {
    for (const CommandFacts& facts : kCommandFacts) {
        if (facts.name == name) return facts;
    }
    // kOperations is constexpr, so factsOf runs during compilation; reaching a throw there is not
    // a constant expression and the compiler rejects it.
    throw "no command of this name in kCommandFacts";
}

// Pairs each command's facts with the function that answers it. Taking the facts from
// kCommandFacts keeps them in one place; state is not looked up there and spells out its own.
constexpr ApiOperation kOperations[] = {
    {factsOf("export"), exportRecords},
    {factsOf("import"), importPictures},
    {factsOf("sheet"), contactSheet},
    {factsOf("sheet-import"), importSheet},
    {factsOf("diff"), diff},
    {factsOf("demo"), demo},
    {factsOf("history"), history},
    {factsOf("undo"), undo},
    {factsOf("redo"), redo},
    {factsOf("restore"), restore},
    {factsOf("check"), check},
    {factsOf("patch create"), patchCreate},
    {factsOf("patch apply"), patchApply},
    {factsOf("patch show"), patchShow},
    // name, writes archive, takes lock, reads pictures, writes files
    {{"state", false, true, false, false}, state},
};

}  // namespace

// The span points at an array with static lifetime, so callers may keep it.
std::span<const ApiOperation> apiOperations() { return kOperations; }

}  // namespace vexo
