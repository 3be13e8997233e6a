// SPDX-License-Identifier: LGPL-2.1-or-later
// The words of a usage, as the manual page and the completion read them.
#include <string>
#include <vector>

#include "docgen.h"

namespace startcfg_tool::docs {

// Breaks a usage into maximal runs of word characters and classes each by spelling alone.
bool word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

std::vector<UsageWord> usage_words(const std::string& usage) {
  std::vector<UsageWord> words;
  for (std::size_t i = 0; i < usage.size();) {
    if (!word_char(usage[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < usage.size() && word_char(usage[end])) ++end;
    const std::string w = usage.substr(i, end - i);
    bool upper = false;
    for (char c : w) upper = upper || (c >= 'A' && c <= 'Z');
    // The dash is tested first, so "--vdc" is an option; otherwise one capital letter is enough
    // for a placeholder ("PATH"), and "show" stays literal. w is never empty here, so w[0] exists.
    words.push_back({w[0] == '-' ? UsageWord::Option : upper ? UsageWord::Placeholder : UsageWord::Literal, w});
    i = end;
  }
  return words;
}

}  // namespace startcfg_tool::docs
