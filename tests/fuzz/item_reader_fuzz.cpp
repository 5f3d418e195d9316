// FileServices::readItem over a file of arbitrary bytes, item by item to its end.
//
// Oracles: every item moves the reader on (the loop ends within one item a
// byte); an unquoted item holds no comma or line end, a quoted one no quote;
// the items together are never longer than the file; the only failure is
// "Input past end of file"; and the file, read through its buffer, gives the
// same items as the item grammar over the same bytes held in memory.
#include <string>

#include "shell/files/fatal_error.hpp"
#include "shell/files/file_services.hpp"
#include "shell/files/text_items.hpp"
#include "tests/fuzz/fuzz_support.hpp"
#include "tests/support/string_source.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vexo;
    const std::string_view input = fuzz::bytesOf(data, size);
    const auto& folder = fuzz::freshFolder();
    folder.write("items.dat", std::string(input));
    testing::StringSource inMemory{std::string(input)};
    FileServices files(folder.path());
    files.openForReading("items.dat", 1);
    std::size_t items = 0, characters = 0;
    while (!files.atEndOfFile(1)) {
        fuzz::require(++items <= size + 1, "every item moves the reader on");
        std::string item;
        try {
            item = files.readItem(1);
        } catch (const FatalError& error) {
            fuzz::require(error.message() == fatal::kInputPastEnd, "the only failure is reading past the end");
            fuzz::require(readItem(inMemory).status != ItemRead::Status::item, "the file fails where the text does");
            break;
        }
        const ItemRead same = readItem(inMemory);
        fuzz::require(same.status == ItemRead::Status::item && same.text == item, "the file reads as the text");
        characters += item.size();
        fuzz::require(characters <= size, "items are parts of the file");
        fuzz::require(input.find(item) != std::string_view::npos, "an item is a run of the file's bytes");
        const bool clean = item.find_first_of(",\r\n") == std::string::npos || item.find('"') == std::string::npos;
        fuzz::require(clean, "an item holds no separator unless quoted, and a quoted one no quote");
    }
    if (files.atEndOfFile(1)) fuzz::require(atEnd(inMemory), "the file and the text end together");
    files.closeFile(1);
    return 0;
}
