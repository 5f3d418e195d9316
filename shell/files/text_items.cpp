#include "shell/files/text_items.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "shell/files/sys_calls.hpp"

namespace vexo {

FileSource::FileSource(int fd, std::size_t bufferBytes) : fd_(fd), size_(bufferBytes), buffer_(new char[size_]) {}

FileSource::~FileSource() { sys::close(fd_); }

std::string_view FileSource::available() {
    if (at_ == filled_ && !ended_) {
        const ssize_t got = sys::readSome(fd_, buffer_.get(), size_);
        if (got < 0) throw std::system_error(errno, std::generic_category(), "reading");
        at_ = 0;
        filled_ = static_cast<std::size_t>(got);
        ended_ = got == 0;
    }
    return {buffer_.get() + at_, filled_ - at_};
}

namespace {

bool endsUnquoted(char c) { return c == ',' || c == '\r' || c == '\n'; }
bool isQuote(char c) { return c == '"'; }
bool isNotSpace(char c) { return c != ' '; }

// Takes characters up to the first for which `stop` holds, or the end of the
// source, adding them to `item` when one is given, and counts them in `taken`.
// False, with nothing more taken, when that would bring `taken` past `longest`.
template <typename Stop>
bool takeUntil(CharSource& source, Stop stop, std::string* item, std::size_t& taken, std::size_t longest) {
    for (;;) {
        const std::string_view chunk = source.available();
        if (chunk.empty()) return true;
        const auto run = static_cast<std::size_t>(std::find_if(chunk.begin(), chunk.end(), stop) - chunk.begin());
        if (run > longest - taken) return false;
        if (item != nullptr) item->append(chunk.substr(0, run));
        source.consume(run);
        taken += run;
        if (run < chunk.size()) return true;
    }
}

}  // namespace

ItemRead readItem(CharSource& source, std::size_t longest) {
    std::size_t taken = 0;
    if (!takeUntil(source, isNotSpace, nullptr, taken, longest)) return {ItemRead::Status::tooLong, {}};
    if (source.peek() == CharSource::kEnd) return {ItemRead::Status::pastEnd, {}};

    std::string item;
    if (source.peek() == '"') {
        source.advance();
        if (!takeUntil(source, isQuote, &item, taken, longest)) return {ItemRead::Status::tooLong, {}};
        if (source.peek() == '"') source.advance();
        // What follows the closing quote, up to the separator, is dropped.
        if (!takeUntil(source, endsUnquoted, nullptr, taken, longest)) return {ItemRead::Status::tooLong, {}};
    } else if (!takeUntil(source, endsUnquoted, &item, taken, longest)) {
        return {ItemRead::Status::tooLong, {}};
    }
    if (source.peek() == ',') {
        source.advance();
    } else {
        if (source.peek() == '\r') source.advance();
        if (source.peek() == '\n') source.advance();
    }
    return {ItemRead::Status::item, std::move(item)};
}

}  // namespace vexo
