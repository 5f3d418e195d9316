#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>

namespace vexo {

// Files by name and file number, resolved against one working directory.
//
// Text files are read whole when opened and written whole when closed: a file
// opened for writing replaces the old one atomically at close (temporary file
// in the same folder, flushed, renamed), so a failure half-way never leaves a
// half-written file. The archive is byte-addressed from position 1 and every
// byte written reaches the disk before closeFile returns.
//
// Every failure throws FatalError.
class FileServices {
public:
    explicit FileServices(std::filesystem::path workingDirectory);
    ~FileServices();
    FileServices(const FileServices&) = delete;
    FileServices& operator=(const FileServices&) = delete;

    const std::filesystem::path& workingDirectory() const { return workingDirectory_; }

    void openForReading(std::string_view name, int number);
    void openForWriting(std::string_view name, int number);
    // Closing a number that is not open does nothing.
    void closeFile(int number);

    // Skips spaces; a quoted item is the text inside its quotes (then past the
    // next comma or line end), otherwise the text up to a comma, a line end or
    // the end of the file.
    std::string readItem(int number);
    bool atEndOfFile(int number);

    void writeText(int number, std::string_view text);
    void writeQuotedLine(int number, std::string_view text);  // "text" CR LF

    // Read-write, created if missing. Positions count from 1; reading past the
    // end gives 0, writing there extends the file. Read-only access opens an
    // existing archive only, for readers that must never change or create it.
    enum class Access { readWrite, readOnly };
    void openArchive(std::string_view name, int number, Access access = Access::readWrite);
    std::uint8_t readByteAt(int number, std::int64_t position);
    void writeByteAt(int number, std::int64_t position, std::uint8_t value);
    // The same for a run of bytes, as one positioned read or write.
    void readBytesAt(int number, std::int64_t position, std::span<std::uint8_t> bytes);
    void writeBytesAt(int number, std::int64_t position, std::span<const std::uint8_t> bytes);
    std::int64_t archiveLength(int number);

private:
    struct OpenFile;

    std::filesystem::path resolve(std::string_view name) const;
    OpenFile& file(int number, const char* operation);
    OpenFile& textReader(int number, const char* operation);
    OpenFile& textWriter(int number, const char* operation);
    OpenFile& archive(int number, const char* operation);
    void claim(int number, const char* operation, std::string_view name);

    std::filesystem::path workingDirectory_;
    std::map<int, OpenFile> files_;
};

}  // namespace vexo
