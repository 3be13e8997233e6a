// SPDX-License-Identifier: LGPL-2.1-or-later
// The table of commands and the help texts made from it.
#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "cli.h"
#include "commands.h"
#include "layout.h"

#ifndef STARTCFG_TOOL_VERSION
// Used when the build defines no version. It has to be a string literal, since version_text joins
// it to the literal before it.
#define STARTCFG_TOOL_VERSION "unknown"
#endif

namespace startcfg_tool {

// The list is built on the first call, because it copies constants that other files define and the
// order in which files initialize theirs is not fixed. Its order is the order of the commands in
// print_usage and in the values of COMMAND.
const std::vector<Command>& commands() {
  static const std::vector<Command> all = {kStatus,  kLoad,    kSave,     kConfirm, kDiff,  kErase,
                                           kMirror,  kInit,    kVerify,   kCmos,    kFiles, kArchive,
                                           kVersion, kMounted, kPresence, kLock,    kHelp};
  return all;
}

// Only COMMAND depends on which command asks; the other placeholders mean the same everywhere. An
// empty answer means there is no fixed list of words.
std::vector<std::string> placeholder_values(const std::string& command, const std::string& placeholder) {
  if (placeholder == "SLOT" || placeholder == "--slot") return {"0", "1"};
  if (placeholder == "TAG") return {std::begin(kCmosTags), std::end(kCmosTags)};
  if (placeholder == "REL") return relation_names();
  if (placeholder == "COMMAND" && command == "help") {
    std::vector<std::string> names;
    for (const auto& c : commands()) names.push_back(c.name);
    return names;
  }
  return {};
}

const char* version_text() { return "startcfg (libstartup-config) " STARTCFG_TOOL_VERSION; }

namespace {

// The usage in lines of at most 79 columns where it can be, broken only
// between the groups of its top level ("[--vdc N]", "all|binary", and a
// "|" stays with what precedes it); every line but the first indented by
// `indent`.
std::string wrap_usage(const std::string& usage, std::size_t indent) {
  // First the usage is cut into groups, then the groups are laid out in lines. "add [-f N] PATH |
  // list" becomes "add", "[-f N]", "PATH |" and "list".
  std::vector<std::string> groups;
  int depth = 0;
  std::string group;
  for (char c : usage) {
    // A blank inside square brackets belongs to its group, so "[--vdc N]" is never split. Round or
    // curly brackets do not count.
    if (c == ' ' && depth == 0) {
      // A lone "|" is glued to the group before it. The layout below finds the end of an
      // alternative by that last character.
      if (group == "|" && !groups.empty())
        groups.back() += " |";
      else if (!group.empty())
        groups.push_back(group);
      group.clear();
      continue;
    }
    depth += c == '[' ? 1 : c == ']' ? -1 : 0;
    group += c;
  }
  if (!group.empty()) groups.push_back(group);
  // An alternative ("add ... PATH... |") moves to a new line whole when
  // it fits there.
  std::string out, line;
  // The 1 is the blank that joins `text` to the line. With an indent of 12 and a line of 60, a
  // text of 6 ends at column 79 and stays; one of 7 would reach 80 and starts a new line. The
  // first line gets no indent here, since the caller has already printed that many columns.
  auto add = [&](const std::string& text) {
    if (!line.empty() && indent + line.size() + 1 + text.size() > 79) {
      out += line + "\n" + std::string(indent, ' ');
      line.clear();
    }
    line += line.empty() ? text : " " + text;
  };
  for (std::size_t i = 0; i < groups.size();) {
    std::size_t end = i;
    // Groups are joined up to the one that ends in "|", or to the last; `end` is then the last
    // group taken. No group is empty, so back() has a character to look at.
    std::string alternative = groups[i];
    while (end + 1 < groups.size() && alternative.back() != '|') alternative += " " + groups[++end];
    // The test is whether the alternative fits on a line of its own, not on the rest of the
    // current one. One too long even for that is added group by group and breaks wherever it must.
    if (indent + alternative.size() <= 79) {
      add(alternative);
    } else {
      for (std::size_t g = i; g <= end; ++g) add(groups[g]);
    }
    i = end + 1;
  }
  // `out` holds only the lines already broken off; the last one is still in `line`.
  return out + line;
}

}  // namespace

void print_usage(std::FILE* out) {
  std::fprintf(out,
               "Usage: startcfg [-q] [--log FILE|-] COMMAND [ARG...]\n"
               "       startcfg COMMAND --help | help [COMMAND]\n"
               "       startcfg --help | --version\n\n"
               "The switch's startup configuration: two flash slots, the staging area,\n"
               "CMOS boot parameters, Linux system files, locks.\n\n"
               "Commands:\n");
  for (const auto& c : commands()) {
    // A command without a usage is printed without padding, which would leave blanks at the end of
    // the line. For the others the indent of 12 is two blanks, a name padded to nine and one
    // blank; change the format and the number together.
    if (*c.usage == '\0')
      std::fprintf(out, "  %s\n", c.name);
    else
      std::fprintf(out, "  %-9s %s\n", c.name, wrap_usage(c.usage, 12).c_str());
  }
  std::fprintf(out,
               "\nOptions:\n"
               "  -q, --quiet    nothing on standard output (no summaries, no answers):\n"
               "                 the exit status tells; errors still go to standard error\n"
               "  --log FILE|-   the library's own log into FILE (-: standard error)\n"
               "                 instead of the tool's one-line summaries\n"
               "  --help         this text; COMMAND --help explains a command\n"
               "  --version      the tool's version\n\n"
               "A command's options end at the first word that is not an option, or at --.\n"
               "Exit status: 0 success, 1 failure, 2 usage error; status, verify, version,\n"
               "mounted, presence, lock and diff have codes of their own (COMMAND --help).\n"
               "Output that could not be written (standard output, --log FILE) is one\n"
               "line on standard error, and then 0 becomes 1; another status stays.\n");
}

namespace {

// The lines "NAME<TAB>text" of a table text, as pairs; a line without a
// tab has an empty text.
std::vector<std::pair<std::string, std::string>> tab_lines(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> lines;
  std::size_t from = 0;
  // A newline at the very end of the text adds no empty pair, since `from` has then reached the
  // size.
  while (from < text.size()) {
    const std::size_t end = text.find('\n', from);
    // Without a further newline `end` is npos; substr cuts the excess length down to the rest of
    // the text, and the loop stops below.
    const std::string line = text.substr(from, end - from);
    const std::size_t tab = line.find('\t');
    lines.emplace_back(line.substr(0, tab), tab == std::string::npos ? "" : line.substr(tab + 1));
    if (end == std::string::npos) break;
    from = end + 1;
  }
  return lines;
}

}  // namespace

// A line of an exit status text that goes on the one before has no code.
std::vector<std::pair<std::string, std::string>> exit_codes(const Command& c) {
  return tab_lines(c.exit_status != nullptr ? c.exit_status : kDefaultExitStatus);
}

std::vector<std::pair<std::string, std::string>> json_keys(const Command& c) {
  // An empty list makes print_command_help leave out the JSON heading as well.
  if (c.json == nullptr) return {};
  return tab_lines(c.json);
}

void print_command_help(std::FILE* out, const Command& c) {
  // The length of the prefix is also the indent, so later usage lines start below the first word
  // of the usage: "Usage: startcfg diff " gives 21 columns.
  const std::string prefix = std::string("Usage: startcfg ") + c.name + (*c.usage ? " " : "");
  std::fprintf(out, "%s%s\n\n%s\n\nExit status:\n", prefix.c_str(), wrap_usage(c.usage, prefix.size()).c_str(), c.help);
  const auto codes = exit_codes(c);
  // Codes are padded to the widest one, so a line with an empty code has its text below the text
  // it continues.
  int width = 0;
  for (const auto& [code, meaning] : codes) width = std::max(width, static_cast<int>(code.size()));
  for (const auto& [code, meaning] : codes) std::fprintf(out, "  %-*s  %s\n", width, code.c_str(), meaning.c_str());
  const auto keys = json_keys(c);
  if (keys.empty()) return;
  std::fprintf(out, "\nJSON keys (--json; a nested key as its path):\n");
  for (const auto& [key, meaning] : keys) std::fprintf(out, "  %s\n      %s\n", key.c_str(), meaning.c_str());
}

}  // namespace startcfg_tool
