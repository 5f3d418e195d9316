/*
 * Turns results into text for a terminal or a JSON reader, and supplies the callbacks through
 * which an operation reports while it runs. The JSON builders share one string quoter, and the
 * import object embeds the face object when there is one. Warnings and progress go to the error
 * stream, and progress is drawn only if that stream is a terminal.
 */
#include "commands/batch_report.hpp"

#include "commands/command_reports.hpp"

#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>

namespace vexo {

std::string jsonString(std::string_view text) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            quoted += escape;
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

std::string jsonNumbers(const std::vector<int>& numbers) {
    std::string text = "[";
    for (std::size_t at = 0; at < numbers.size(); ++at) text += (at ? ", " : "") + std::to_string(numbers[at]);
    return text + "]";
}

Progress::Progress(const ToolIo& io, std::string label, std::size_t total, std::chrono::milliseconds delay)
    : err_(io.errIsTerminal ? &io.err : nullptr),
      label_(std::move(label)),
      total_(total),
      showFrom_(Clock::now() + delay) {}

Progress::~Progress() {
    // Blanks the label plus 32 columns for the counts, then returns the cursor so later output
    // starts on an empty line.
    if (shown_) *err_ << "\r" << std::string(label_.size() + 32, ' ') << "\r" << std::flush;
}

void Progress::step() {
    // Counted even while nothing is drawn, so a line that first appears late shows the true count.
    ++done_;
    if (!err_) return;
    const Clock::time_point now = Clock::now();
    // Redraws are at least 200 ms apart, except that the last step skips that wait; it still does
    // not draw before showFrom_.
    if (now < showFrom_ || (shown_ && now - lastShown_ < std::chrono::milliseconds(200) && done_ != total_)) return;
    *err_ << "\r" << label_ << ": " << done_ << "/" << total_ << std::flush;
    shown_ = true;
    lastShown_ = now;
}

OperationContext contextOf(const ToolIo& io) {
    OperationContext context;
    context.lock = io.lock;
    // Both callbacks hold io by reference, so it must outlive the context.
    context.warning = [&io](const FileWarning& warning) {
        io.err << warning.file << ": warning: " << warning.text << '\n';
    };
    // The progress of one batch at a time, shown from its start.
    auto shown = std::make_shared<std::optional<Progress>>();
    // Copies of this callback share one Progress. A done of 0 replaces it, wiping the old line;
    // any other value advances it by one, whatever the number, so call once per item.
    context.progress = [&io, shown](std::string_view label, std::size_t done, std::size_t total) {
        if (done == 0) {
            shown->emplace(io, std::string(label), total);
        } else if (shown->has_value()) {
            (*shown)->step();
        }
    };
    context.input = &io.in;
    return context;
}

// An import compared with the archive (a batch, a sheet, or one picture with
// --dry-run or --json): each changed record with its count of changed pixels.
std::string importText(const ImportReport& report) {
    std::ostringstream out;
    for (const RecordChange& change : report.changed) {
        out << "record " << change.record << ": " << change.pixels << (change.pixels == 1 ? " pixel" : " pixels")
            << " changed (" << change.source << ")\n";
    }
    // The order of cases matters: a dry run is named before a preview, and both before an empty
    // change list.
    out << report.archive.string() << ": " << report.changed.size() << " of " << report.checked << " records "
        << (report.dryRun             ? "would change (dry run, nothing written)"
            : !report.preview.empty() ? "would change (preview in " + report.preview.string() + ", nothing written)"
            : report.changed.empty()  ? "changed, nothing written"
                                      : "changed, written")
        << "\n";
    return out.str();
}

std::string importJson(const ImportReport& report) {
    std::ostringstream out;
    // boolalpha stays set on the stream, so "written" below also prints as true or false.
    out << "{\"archive\": " << jsonString(report.archive.string()) << ", \"dry_run\": " << std::boolalpha
        << report.dryRun << ", \"checked\": " << report.checked << ", \"changed\": [";
    for (std::size_t index = 0; index < report.changed.size(); ++index) {
        const RecordChange& change = report.changed[index];
        out << (index ? ", " : "") << "{\"record\": " << change.record << ", \"pixels\": " << change.pixels
            << ", \"source\": " << jsonString(change.source) << "}";
    }
    out << "], \"written\": " << report.written;
    if (report.face) out << ", \"face\": " << faceJson(*report.face);
    out << "}\n";
    return out.str();
}

std::string faceJson(const ConversionFace& face) {
    // The fixed text takes 90 characters and six ints at most 66, leaving 43 for the source name,
    // which is inserted unescaped.
    char text[200];
    std::snprintf(text, sizeof text,
                  "{\"x\": %d, \"y\": %d, \"width\": %d, \"height\": %d, \"source\": \"%s\", \"picture_width\": %d, "
                  "\"picture_height\": %d}",
                  face.box.x, face.box.y, face.box.width, face.box.height, faceSourceName(face.source),
                  face.picture.width, face.picture.height);
    return text;
}

}  // namespace vexo
