// SPDX-License-Identifier: LGPL-2.1-or-later
// What the parts of startcfg-docs share: the words of a usage, and the
// bash completion written from the command table.
#pragma once

#include <string>
#include <vector>

namespace startcfg_tool::docs {

// A character of a usage's words (options, literal words, placeholders).
bool word_char(char c);

// The words of a usage: options ("--vdc"), literal words ("show") and
// placeholders ("SLOT"); what lies between them is punctuation.
struct UsageWord {
  enum Kind { Option, Literal, Placeholder } kind;
  std::string text;
};

std::vector<UsageWord> usage_words(const std::string& usage);

// The bash completion script of the tool, whole.
std::string completion();

}  // namespace startcfg_tool::docs
