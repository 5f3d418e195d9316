#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace vexo {

// Characters read in runs: what is buffered now is looked at whole, so an
// item is found with one search rather than a call a character.
class CharSource {
public:
    static constexpr int kEnd = -1;

    virtual ~CharSource() = default;
    // The characters at hand, not yet taken; empty only at the end.
    virtual std::string_view available() = 0;
    // Takes the first `count` characters of available().
    virtual void consume(std::size_t count) = 0;

    // The next character (0-255) without taking it, or kEnd.
    int peek() {
        const std::string_view chunk = available();
        return chunk.empty() ? kEnd : static_cast<unsigned char>(chunk.front());
    }
    void advance() { consume(1); }
};

// An open file read through a buffer of at most 64 KiB; owns and closes the
// descriptor.
// A failing read throws std::system_error with its errno.
class FileSource : public CharSource {
public:
    static constexpr std::size_t kBufferBytes = 64 * 1024;
    static constexpr std::size_t kSmallestBuffer = 4 * 1024;

    explicit FileSource(int fd, std::size_t bufferBytes = kBufferBytes);
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    std::string_view available() override;
    void consume(std::size_t count) override { at_ += count; }

private:
    int fd_;
    std::size_t size_;
    std::unique_ptr<char[]> buffer_;
    std::size_t at_ = 0;
    std::size_t filled_ = 0;
    bool ended_ = false;
};

// Far beyond any item of a valid working file (the longest is one record's
// 3840 hexadecimal digits), so an endless or garbage file costs no more memory.
inline constexpr std::size_t kLongestItem = 64 * 1024;

struct ItemRead {
    enum class Status { item, pastEnd, tooLong };
    Status status;
    std::string text;
};

// One item: spaces are skipped; a quoted item is the text inside its quotes
// (an unterminated one runs to the end of the file), and anything after the
// closing quote up to the next comma or line end is dropped; an unquoted item
// is the text up to a comma, a line end or the end of the file, trailing
// spaces included. Then one comma, or one line end (CR LF, a lone CR or a lone
// LF), is passed. pastEnd when only spaces remain; tooLong when the item takes
// more than `longest` characters of the source.
ItemRead readItem(CharSource& source, std::size_t longest = kLongestItem);

inline bool atEnd(CharSource& source) { return source.peek() == CharSource::kEnd; }

}  // namespace vexo
