/*
 * Settles which folder the editor runs in and makes it the process's current directory, and
 * carries the one-line error output used along the way. The start functions pick a folder from the
 * command line, the current directory and the environment; when they call for a question, a loop
 * of message boxes changes that folder until it holds an archive or the user quits. An empty
 * result lets the start go on, while a number is the exit status. Only after the move is the
 * folder remembered.
 */
#include "platforms/desktop/desktop_start.hpp"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platforms/desktop/sdl_message_box.hpp"
#include "portrait/records/portrait_archive.hpp"
#include "start/archive_start.hpp"
#include "start/folder_chooser.hpp"

namespace vexo {

namespace {

constexpr int kFailure = 1;
constexpr const char* kBoxTitle = "Vexo Photo Editer V1.0";
constexpr const char* kChooseFolder = "Choose a folder\u2026";
constexpr const char* kMakeDemo = "Make a demo archive here";
constexpr const char* kQuit = "Quit";

// The first three stand for buttons; noBox is never offered and means that the box itself could
// not be shown.
enum class Answer { choose, demo, quit, noBox };

// Asks what to do about `folder`, which has no archive. One there in other
// letters is the user's, misnamed: the box says what to rename, and offers
// no demo to put beside it.
Answer ask(const start::Environment& environment, const std::filesystem::path& folder, bool canChoose,
           std::string& failure) {
    std::string text = folder.string() + " has no " + std::string(kArchiveName) +
                       ", the archive of portraits that the editor works on.";
    const auto misnamed = start::archiveOfOtherCase(folder);
    const auto demoFolder = start::demoFolderFor(environment, folder);
    if (misnamed) {
        text += "\n" + start::renameAdvice(*misnamed) + ".";
    } else if (demoFolder != folder) {
        text += "\nA demo archive goes into " + demoFolder.string() + ".";
    }
    // Two lists filled in step, so the index of a button is the index of its answer. With a
    // misnamed archive and a chooser, the buttons are choose and quit, and index 1 gives
    // Answer::quit. Add to both or neither.
    std::vector<std::string> buttons;
    std::vector<Answer> answers;
    if (canChoose) {
        buttons.emplace_back(kChooseFolder);
        answers.push_back(Answer::choose);
    }
    if (!misnamed) {
        buttons.emplace_back(kMakeDemo);
        answers.push_back(Answer::demo);
    }
    // Quit goes in last because askWithMessageBox gives the last button to Enter, Escape and
    // closing the box.
    buttons.emplace_back(kQuit);
    answers.push_back(Answer::quit);
    const auto chosen = askWithMessageBox(kBoxTitle, text, buttons, failure);
    if (!chosen) return Answer::noBox;
    return answers.at(static_cast<std::size_t>(*chosen));
}

// The folder to work in once the user has answered, or the exit status.
std::optional<int> settle(const start::Environment& environment, std::filesystem::path& folder) {
    const auto chooser = start::FolderChooser::find();
    // Tested again after each answer: a chosen folder without an archive brings the question back,
    // now about that folder.
    while (!start::holdsArchive(folder)) {
        std::string failure;
        switch (ask(environment, folder, chooser.available(), failure)) {
            case Answer::quit:
                // Quitting is the user's choice, not a failure, so the status is 0.
                return 0;
            case Answer::noBox:
                printError(folder.string() + " has no " + std::string(kArchiveName) +
                           ", and no message box could ask what to do (" + failure +
                           "): name a folder that holds one, or start with --no-ask");
                if (const auto misnamed = start::archiveOfOtherCase(folder)) {
                    printError(start::renameAdvice(*misnamed));
                }
                return kFailure;
            case Answer::choose:
                // Cancelled: the question again.
                if (auto chosen = chooser.choose("Choose the folder of " + std::string(kArchiveName), folder)) {
                    folder = *chosen;
                }
                break;
            case Answer::demo: {
                // Worked out from the same environment and folder as in ask, so the demo goes
                // where the box said.
                const auto target = start::demoFolderFor(environment, folder);
                try {
                    // An archive already in the target is used as it stands, not made again.
                    if (!start::holdsArchive(target)) start::makeDemoArchive(target);
                } catch (const std::exception& error) {
                    printError(std::string("cannot make the demo archive: ") + error.what());
                    return kFailure;
                }
                folder = target;
                break;
            }
        }
    }
    return std::nullopt;
}

}  // namespace

namespace {
ErrorSink gErrorSink = nullptr;
}  // namespace

void setErrorSink(ErrorSink sink) { gErrorSink = sink; }

void printError(std::string_view message) {
    std::string line = "vexo: ";
    line.append(message);
    line += '\n';
    if (gErrorSink != nullptr) {
        gErrorSink(line);
    } else {
        std::fwrite(line.data(), 1, line.size(), stderr);
    }
}

std::optional<int> enterWorkFolder(const std::optional<std::string>& path, bool noAsk) {
    const auto environment = start::Environment::fromProcess();
    std::optional<std::filesystem::path> given;
    if (path) {
        auto named = start::folderOfPath(*path);
        if (!named.refusal.empty()) {
            printError(named.refusal);
            return kFailure;
        }
        given = named.folder;
    }
    // With an error code, current_path gives an empty path instead of throwing.
    std::error_code error;
    const auto current = std::filesystem::current_path(error);
    auto decision = start::decide(environment, current, given, noAsk);
    if (decision.ask) {
        // settle changes decision.folder in place, so the move below goes to the folder the user
        // settled on.
        if (const auto status = settle(environment, decision.folder)) return status;
    }
    if (decision.folder != current) {
        std::filesystem::current_path(decision.folder, error);
        if (error) {
            printError("cannot work in " + decision.folder.string() + ": " + error.message());
            return kFailure;
        }
    }
    // The move is done, so "." is the work folder here, and current_path below gives its absolute
    // path to remember.
    if (!noAsk && start::holdsArchive(".")) {
        try {
            start::rememberFolder(environment, std::filesystem::current_path());
        } catch (const std::exception& failure) {
            // The editor works all the same; the next start only looks here less.
            printError(std::string("cannot remember the folder: ") + failure.what());
        }
    }
    return std::nullopt;
}

}  // namespace vexo
