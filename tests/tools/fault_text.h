// A damaged archive is named with its fault in parentheses ("... is damaged
// (member ./a: CRC mismatch)"); where the fault depends on which bytes a
// damage hit, a check compares the text without it.
#pragma once

#include <string>

namespace testing_support {

// `text` with the parenthesised fault after each "is damaged" removed; the
// fault itself, when wanted, through `faults` (each one, '|' between).
inline std::string without_fault(std::string text, std::string* faults = nullptr) {
  const std::string mark = " is damaged (";
  for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
    const std::size_t open = at + mark.size() - 1;
    std::size_t end = open;
    for (int depth = 0; end < text.size(); ++end) {
      depth += text[end] == '(' ? 1 : text[end] == ')' ? -1 : 0;
      if (depth == 0) break;
    }
    if (end == text.size()) break;
    if (faults != nullptr) *faults += (faults->empty() ? "" : "|") + text.substr(open + 1, end - open - 1);
    text.erase(open - 1, end - open + 2);
    at = open - 1;
  }
  return text;
}

}  // namespace testing_support
