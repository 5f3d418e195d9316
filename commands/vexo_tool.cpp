#include "commands/vexo_tool.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "archive_access/tool_archive.hpp"
#include "archive_access/tool_error.hpp"
#include "commands/command.hpp"
#include "portrait/records/portrait_record.hpp"
#include "vexo_version.hpp"

namespace vexo {
namespace {

constexpr const char* kProgramName = "vexo-tool";

// The warnings are given once the command has run, so that a failure stays
// one line (one caused by the length names it).
std::string archiveLengthWarnings(const std::vector<std::filesystem::path>& archives) {
    std::string err;
    for (const auto& archive : archives) {
        if (const std::optional<std::string> warning = archiveLengthWarning(archive)) {
            err += std::string(kProgramName) + ": warning: " + *warning + "\n";
        }
    }
    return err;
}

CLI::App* commandNamed(CLI::App& app, const std::string& word) {
    for (CLI::App* command : app.get_subcommands([](CLI::App*) { return true; })) {
        if (command->check_name(word)) return command;
    }
    return nullptr;
}

bool namesCommand(CLI::App& app, const std::string& word) { return commandNamed(app, word) != nullptr; }

bool isOptionWord(const std::string& word) { return word.size() > 1 && word.starts_with('-'); }

// What a usage error says besides the parser's message: the command the words
// name ("vexo-tool patch apply"), for the hint at its --help, and the first
// option written before an argument (or with none after the command) that
// took the next word as its value (`import --fit kaodata.dat 12 p.jpg`: --fit
// took "kaodata.dat").
struct LineReading {
    std::string command = kProgramName;
    std::string option;
    std::string value;
};

LineReading readLine(CLI::App& app, const std::vector<std::string>& arguments) {
    LineReading reading;
    CLI::App* command = &app;
    bool argumentSeen = false;  // of the command reached
    std::string option;         // an option that took a word, until an argument follows it
    std::string value;
    for (std::size_t at = 0; at < arguments.size(); ++at) {
        const std::string& word = arguments[at];
        if (word == "--") break;
        if (isOptionWord(word)) {
            if (command == &app) break;  // before the command: only --help and --version
            const bool joined = word.find('=') != std::string::npos;
            const CLI::Option* found = command->get_option_no_throw(word.substr(0, word.find('=')));
            if (found != nullptr && !joined && found->get_items_expected_max() > 0 && at + 1 < arguments.size() &&
                !isOptionWord(arguments[at + 1])) {
                ++at;
                if (option.empty() && reading.option.empty()) {
                    option = word;
                    value = arguments[at];
                }
            }
            continue;
        }
        if (!argumentSeen) {
            if (CLI::App* sub = commandNamed(*command, word)) {
                command = sub;
                reading.command += " " + sub->get_name();
                continue;
            }
        }
        argumentSeen = true;
        if (!option.empty() && reading.option.empty()) {
            reading.option = option;
            reading.value = value;
        }
    }
    // No argument at all: the option took the only word there was for one.
    if (!argumentSeen && reading.option.empty()) {
        reading.option = option;
        reading.value = value;
    }
    return reading;
}

// A usage error: its one line (naming a value an option placed before the
// arguments took), then where the command's grammar is told.
std::string usageError(const std::string& message, const LineReading& reading) {
    std::string text = std::string(kProgramName) + ": " + message;
    if (!reading.option.empty()) {
        text += " (" + reading.option + " took \"" + reading.value + "\" as its value; options go after the arguments)";
    }
    return text + "\nRun '" + reading.command + " --help' for more.\n";
}

// Without a command: the usage, with each command and the first sentence of
// its description on one line.
std::string usage(CLI::App& app) {
    std::string text =
        "Usage: vexo-tool COMMAND ARGUMENTS... [OPTIONS]\n"
        "(vexo-tool --help tells the grammar of every command, vexo-tool COMMAND --help its own)\n\n"
        "Commands:\n";
    std::size_t width = 0;
    const auto commands = app.get_subcommands([](CLI::App*) { return true; });
    for (const CLI::App* command : commands) width = std::max(width, command->get_name().size());
    for (const CLI::App* command : commands) {
        std::string description = command->get_description();
        description = description.substr(0, description.find(". "));
        text +=
            "  " + command->get_name() + std::string(width + 2 - command->get_name().size(), ' ') + description + "\n";
    }
    return text;
}

// A command line error as one line, whatever the parser's message holds.
std::string oneLine(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// The command line: every command of the table, with its options and help.
void buildApp(CLI::App& app, CommandLine& line) {
    app.require_subcommand(1);
    // Options start with - on every system: an argument such as /tmp/a.png
    // (a path from the root of the drive on Windows) is never taken for one.
    app.allow_windows_style_options(false);
    app.set_version_flag("--version", std::string(kProgramName) + " " + kVersion, "Print the version and exit");
#define VEXO_ADD_COMMAND(name) name(app, line);
    VEXO_TOOL_COMMANDS(VEXO_ADD_COMMAND)
#undef VEXO_ADD_COMMAND
    app.footer(kGrammarHelp);
}

constexpr const char* kDescription =
    "Portraits of a portrait archive as PNG pictures: export, import, contact sheet, sheet import, diff, demo "
    "archive; the history of every change, undo, redo and restore; mods shared as patches.";

// Each command that runs (a leaf: "patch apply", not "patch") with the name
// typed after vexo-tool.
template <typename Visit>
void forEachCommand(CLI::App& app, const std::string& prefix, const Visit& visit) {
    for (CLI::App* command : app.get_subcommands([](CLI::App*) { return true; })) {
        const std::string name = prefix + command->get_name();
        if (command->get_subcommands([](CLI::App*) { return true; }).empty()) {
            visit(name, *command);
        } else {
            forEachCommand(*command, name + " ", visit);
        }
    }
}

}  // namespace

std::optional<std::string> archiveLengthWarning(const std::filesystem::path& archive) {
    constexpr std::uintmax_t kGameArchiveBytes = std::uintmax_t{kRecordCount} * kRecordBytes;
    std::error_code error;
    if (!std::filesystem::is_regular_file(archive, error)) return std::nullopt;  // the command reports what is wrong
    const std::uintmax_t bytes = std::filesystem::file_size(archive, error);
    if (error || bytes == kGameArchiveBytes) return std::nullopt;
    return archive.string() + " is " + std::to_string(bytes) + " bytes, not " + std::to_string(kGameArchiveBytes) +
           " (" + std::to_string(kRecordCount) + " records of " + std::to_string(kRecordBytes) +
           "); used as far as it reaches";
}

std::string commandsJson() {
    CLI::App app{kDescription, kProgramName};
    CommandLine line;
    buildApp(app, line);
    std::string json = "{\"commands\": [";
    const char* separator = "";
    forEachCommand(app, "", [&](const std::string& name, CLI::App& command) {
        const CommandFacts* facts = nullptr;
        for (const CommandFacts& each : kCommandFacts) {
            if (each.name == name) facts = &each;
        }
        const auto fact = [&](bool CommandFacts::*which) {
            return facts != nullptr && facts->*which ? "true" : "false";
        };
        json += separator;
        separator = ", ";
        json += "{\"command\": " + jsonString(name) + ", \"writes_archive\": " + fact(&CommandFacts::writesArchive) +
                ", \"takes_lock\": " + fact(&CommandFacts::takesLock) +
                ", \"reads_pictures\": " + fact(&CommandFacts::readsPictures) +
                ", \"writes_files\": " + fact(&CommandFacts::writesFiles) + ", \"options\": [";
        const char* comma = "";
        for (const CLI::Option* option : command.get_options()) {
            for (const std::string& longName : option->get_lnames()) {
                if (longName == "help") continue;
                json += comma + jsonString("--" + longName);
                comma = ", ";
            }
        }
        json += "]}";
    });
    return json + "]}\n";
}

int runTool(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    std::istringstream nothing;
    return runTool(arguments, {nothing, out, err, false});
}

int runTool(const std::vector<std::string>& arguments, const ToolIo& io) {
    CLI::App app{kDescription, kProgramName};
    CommandLine line;
    buildApp(app, line);
    if (arguments.empty()) {
        io.err << usage(app);
        return kExitUsage;
    }
    int status = kExitSuccess;
    try {
        // A first word that is no option names the command; before the
        // command only the help and the version are options.
        if (!arguments.empty()) {
            const std::string& first = arguments.front();
            const bool option = first.starts_with('-');
            if (option ? app.get_option_no_throw(first.substr(0, first.find('='))) == nullptr
                       : !namesCommand(app, first)) {
                std::string message = option ? "unknown option '" : "unknown command '";
                message += first;
                message += '\'';
                throw UsageError(message);
            }
        }
        std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
        app.parse(reversed);
        const std::string warnings = archiveLengthWarnings(line.archivesInPlace());
        // The wait for a lock is told on this call's error stream, and only
        // during this call.
        const ToolIo running{io.in, io.out, io.err, io.errIsTerminal,
                             LockWaiting{[&io](const std::string& message) {
                                             io.err << kProgramName << ": " << message << "\n";
                                             io.err.flush();
                                         },
                                         line.noWait}};
        status = line.run(running);
        io.err << warnings;
    } catch (const CLI::CallForHelp& request) {
        status = app.exit(request, io.out, io.err) == 0 ? kExitSuccess : kExitUsage;
    } catch (const CLI::CallForAllHelp& request) {
        status = app.exit(request, io.out, io.err) == 0 ? kExitSuccess : kExitUsage;
    } catch (const CLI::CallForVersion& request) {
        status = app.exit(request, io.out, io.err) == 0 ? kExitSuccess : kExitUsage;
    } catch (const CLI::ParseError& error) {
        io.err << usageError(oneLine(error.what()), readLine(app, arguments));
        return kExitUsage;
    } catch (const UsageError& error) {
        io.err << usageError(error.what(), readLine(app, arguments));
        return kExitUsage;
    } catch (const std::exception& error) {
        io.err << kProgramName << ": " << error.what() << "\n";
        return line.failureStatus;
    }
    // A result that cannot be shown is no success.
    if (!io.out.flush() && status != kExitUsage) {
        io.err << kProgramName << ": cannot write to standard output\n";
        return line.failureStatus;
    }
    return status;
}

}  // namespace vexo
