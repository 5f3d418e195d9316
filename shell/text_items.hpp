#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

namespace vexo {

// Characters read one at a time, with one of look-ahead.
class CharSource {
public:
    static constexpr int kEnd = -1;

    virtual ~CharSource() = default;
    // The next character (0-255) without taking it, or kEnd.
    virtual int peek() = 0;
    // Takes the character peek() gave.
    virtual void advance() = 0;
};

class StringSource : public CharSource {
public:
    explicit StringSource(std::string text) : text_(std::move(text)) {}
    int peek() override { return at_ < text_.size() ? static_cast<unsigned char>(text_[at_]) : kEnd; }
    void advance() override { ++at_; }

private:
    std::string text_;
    std::size_t at_ = 0;
};

// An open file read through a 64 KiB buffer; owns and closes the descriptor.
// A failing read throws std::system_error with its errno.
class FileSource : public CharSource {
public:
    static constexpr std::size_t kBufferBytes = 64 * 1024;

    explicit FileSource(int fd);
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    int peek() override;
    void advance() override { ++at_; }

private:
    int fd_;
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
