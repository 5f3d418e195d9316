/*
 * Writes a whole output file atomically and turns a failure into a ToolError a user can read. The
 * atomic writer reports the step that failed and an errno value; the step becomes a phrase here
 * and the errno value its system text. Other exceptions pass through unchanged.
 */
#include "tool/archive/output_file.hpp"

#include <cerrno>
#include <cstring>
#include <string>

#include "tool/archive/tool_error.hpp"

namespace vexo {
namespace {

using Step = FileWriteError::Step;

std::string causeOf(const FileWriteError& error, AtomicFile::Publish publish) {
    switch (error.step) {
        case Step::open:
            return "cannot be opened for writing";
        case Step::create:
            return "cannot create a file in its folder";
        case Step::setMode:
            return "cannot set the permissions of a new file";
        case Step::write:
            return "cannot write";
        case Step::flush:
            return "cannot flush to disk";
        case Step::publish:
            // The publish step is where the two modes differ, so only its wording depends on
            // `publish`.
            return publish == AtomicFile::Publish::replace ? "cannot replace" : "cannot create";
        case Step::flushFolder:
            return "cannot flush its folder to disk";
    }
    return "cannot write";
}

}  // namespace

void writeOutputFile(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                     AtomicFile::Publish publish) {
    try {
        writeFileAtomically(target, bytes, publish);
    } catch (const FileWriteError& error) {
        // EEXIST gets its own message only at the publish step of createNew; at another step it
        // goes through causeOf like the rest.
        if (publish == AtomicFile::Publish::createNew && error.step == Step::publish && error.error == EEXIST) {
            throw ToolError(target, "already exists; it is left as it is");
        }
        throw ToolError(target, causeOf(error, publish) + " (" + std::strerror(error.error) + ")");
    }
}

}  // namespace vexo
