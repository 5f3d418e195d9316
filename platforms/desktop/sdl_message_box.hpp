#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vexo {

// A message box of the desktop's own, with no window of the program's behind
// it (it may come before any window): the text and the buttons in that order,
// left to right; Enter and Escape choose the last one. The index of the button
// chosen (closing the box chooses the last one too), or nothing when no box
// could be shown, with the cause in `failure`.
std::optional<int> askWithMessageBox(const std::string& title, const std::string& text,
                                     const std::vector<std::string>& buttons, std::string& failure);

}  // namespace vexo
