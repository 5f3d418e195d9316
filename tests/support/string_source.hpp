#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "shell/files/text_items.hpp"

namespace vexo::testing {

// Characters read from a string, as from a file, for the item reader.
class StringSource : public CharSource {
public:
    explicit StringSource(std::string text) : text_(std::move(text)) {}
    std::string_view available() override { return std::string_view(text_).substr(at_); }
    void consume(std::size_t count) override { at_ += count; }

private:
    std::string text_;
    std::size_t at_ = 0;
};

}  // namespace vexo::testing
