/*
 * Splits a stream of characters into items separated by commas or line ends. readItem decides on
 * peek() and consumes with advance(), so it never has to put a character back, and a returned item
 * leaves the source at the start of the next one. FileSource refills its buffer inside peek(), so
 * advance() is valid only after a peek() that gave a character.
 */
#include "shell/text_items.hpp"

#include <cerrno>
#include <system_error>

#include "shell/sys_calls.hpp"

namespace vexo {

FileSource::FileSource(int fd) : fd_(fd), buffer_(new char[kBufferBytes]) {}

FileSource::~FileSource() { sys::close(fd_); }

int FileSource::peek() {
    if (at_ == filled_ && !ended_) {
        const ssize_t got = sys::readSome(fd_, buffer_.get(), kBufferBytes);
        if (got < 0) throw std::system_error(errno, std::generic_category(), "reading");
        at_ = 0;
        filled_ = static_cast<std::size_t>(got);
        ended_ = got == 0;
    }
    // The cast keeps byte 0xFF at 255; as a signed char it would be -1 and look like kEnd.
    return at_ < filled_ ? static_cast<unsigned char>(buffer_[at_]) : kEnd;
}

ItemRead readItem(CharSource& source, std::size_t longest) {
    std::size_t taken = 0;
    bool tooLong = false;
    // Takes the next character; false once the item is over-long.
    const auto take = [&] {
        source.advance();
        // Counted after the character is taken: with `longest` 3, the fourth one gives 4 > 3 and
        // fails. Leading spaces and text dropped after a closing quote count too, the quotes do
        // not.
        tooLong = ++taken > longest;
        return !tooLong;
    };
    const auto endsUnquoted = [](int c) { return c == CharSource::kEnd || c == ',' || c == '\r' || c == '\n'; };

    while (source.peek() == ' ' && take()) {
    }
    if (tooLong) return {ItemRead::Status::tooLong, {}};
    if (source.peek() == CharSource::kEnd) return {ItemRead::Status::pastEnd, {}};

    std::string item;
    if (source.peek() == '"') {
        source.advance();
        for (int c = source.peek(); c != CharSource::kEnd && c != '"'; c = source.peek()) {
            item += static_cast<char>(c);
            if (!take()) return {ItemRead::Status::tooLong, {}};
        }
        if (source.peek() == '"') source.advance();
        while (!endsUnquoted(source.peek())) {
            if (!take()) return {ItemRead::Status::tooLong, {}};
        }
    } else {
        for (int c = source.peek(); !endsUnquoted(c); c = source.peek()) {
            item += static_cast<char>(c);
            if (!take()) return {ItemRead::Status::tooLong, {}};
        }
    }
    if (source.peek() == ',') {
        source.advance();
    } else {
        // Two tests in this order pass CR LF as one line end; at the end of the file neither
        // matches.
        if (source.peek() == '\r') source.advance();
        if (source.peek() == '\n') source.advance();
    }
    return {ItemRead::Status::item, std::move(item)};
}

}  // namespace vexo
