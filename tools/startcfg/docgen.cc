// SPDX-License-Identifier: LGPL-2.1-or-later
// startcfg-docs: the parts of the manual page and the README that list the
// commands, and the bash completion, written from the tool's command
// table, the one that `startcfg --help` prints, so that they cannot drift
// apart.
//
//   startcfg-docs check MANPAGE README COMPLETION   exit 1 when one differs
//   startcfg-docs write MANPAGE README COMPLETION   bring them up to date
//
// In the manual page and the README only the text between the BEGIN and
// END GENERATED marker lines is written; the completion file is written
// whole.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli.h"
#include "commands.h"
#include "docgen.h"
#include "json_errors.h"

namespace startcfg_tool::docs {
namespace {

// The summary of a command: its own, or the first sentence of its help.
std::string summary_of(const Command& c) {
  if (c.summary != nullptr) return c.summary;
  std::string help = c.help;
  for (char& ch : help)
    if (ch == '\n') ch = ' ';
  const std::size_t end = help.find(".  ");
  return end == std::string::npos ? help : help.substr(0, end + 1);
}

// Roff: a '-' that begins a word is a minus (an option), a backslash is
// written \e, and a line must not start with a control character.
std::string roff(const std::string& text) {
  std::string out;
  bool line_start = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (line_start && (c == '.' || c == '\'')) out += "\\&";
    line_start = c == '\n';
    const char before = i == 0 ? ' ' : text[i - 1];
    if (c == '\\')
      out += "\\e";
    else if (c == '-' && (before == ' ' || before == '\n' || before == '(' || before == '[' || before == '|' ||
                          before == '-' || i == 0))
      out += "\\-";
    else
      out += c;
  }
  return out;
}

// A usage in roff: options and literal words bold, placeholders italic,
// every dash a \- (where no line breaks), and \% in front of every
// space-separated piece, so that none is hyphenated.
std::string roff_usage(const std::string& usage) {
  std::string out;
  for (std::size_t i = 0; i < usage.size();) {
    if (usage[i] != ' ' && (i == 0 || usage[i - 1] == ' ')) out += "\\%";
    if (!word_char(usage[i])) {
      out += usage[i] == '\\' ? std::string("\\e") : std::string(1, usage[i]);
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < usage.size() && word_char(usage[end])) ++end;
    const std::vector<UsageWord> w = usage_words(usage.substr(i, end - i));
    std::string text;
    for (char c : w[0].text) text += c == '-' ? std::string("\\-") : std::string(1, c);
    out += (w[0].kind == UsageWord::Placeholder ? "\\fI" : "\\fB") + text + "\\fR";
    i = end;
  }
  return out;
}

// Left-adjusted: a long usage spread over a justified line reads badly.
std::string man_commands() {
  std::string out = ".ad l\n";
  for (const auto& c : commands()) {
    out += ".TP\n\\fB" + std::string(c.name) + "\\fR";
    if (*c.usage) out += " " + roff_usage(c.usage);
    out += "\n" + roff(c.help) + "\n";
  }
  return out + ".ad b\n";
}

std::string man_exit_status() {
  std::string out;
  for (const auto& c : commands()) {
    if (c.exit_status == nullptr) continue;
    out += ".TP\n.B " + std::string(c.name) + "\n.PD 0\n";
    std::string entry;
    for (const auto& [code, meaning] : exit_codes(c)) {
      if (code.empty()) {
        entry += " " + meaning;
        continue;
      }
      if (!entry.empty()) out += entry + "\n";
      entry = ".TP 7\n.B " + code + "\n" + roff(meaning);
    }
    out += entry + "\n.PD\n";
  }
  return out;
}

// The keys of every command's --json output, a subsection a command.
std::string man_json() {
  std::string out = ".SS the error document\n";
  const Command error{"error", nullptr, "", "", nullptr, nullptr, kJsonErrorKeys};
  for (const auto& [key, meaning] : json_keys(error)) out += ".TP\n.B " + roff(key) + "\n" + roff(meaning) + "\n";
  for (const auto& c : commands()) {
    if (c.json == nullptr) continue;
    out += ".SS " + std::string(c.name) + " \\-\\-json\n";
    for (const auto& [key, meaning] : json_keys(c)) out += ".TP\n.B " + roff(key) + "\n" + roff(meaning) + "\n";
  }
  return out;
}

std::string markdown_cell(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '|' ? std::string("\\|") : std::string(1, c);
  return out;
}

std::string readme_commands() {
  std::string out = "| command | what it does |\n|---|---|\n";
  for (const auto& c : commands()) {
    const std::string usage = std::string(c.name) + (*c.usage ? " " : "") + c.usage;
    out += "| `" + markdown_cell(usage) + "` | " + markdown_cell(summary_of(c)) + " |\n";
  }
  return out;
}

bool read_file(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  text = s.str();
  return true;
}

// `text` with the lines between the marker lines "<begin>" and "<end>"
// replaced by `content`; false when a marker is missing.
bool replace_between(std::string& text, const std::string& begin, const std::string& end, const std::string& content) {
  const std::size_t b = text.find(begin + "\n");
  if (b == std::string::npos) return false;
  const std::size_t from = b + begin.size() + 1;
  const std::size_t e = text.find(end + "\n", from);
  if (e == std::string::npos || (e != from && text[e - 1] != '\n')) return false;
  text.replace(from, e - from, content);
  return true;
}

struct Region {
  std::string begin, end, content;
};

// Checks or writes one file; answers false (and says why) when it differs
// or cannot be handled.
bool handle(const std::string& path, const std::vector<Region>& regions, const std::string* whole, bool write) {
  std::string old_text;
  const bool found = read_file(path, old_text);
  std::string text = old_text;
  if (whole != nullptr) {
    text = *whole;
  } else {
    if (!found) {
      std::fprintf(stderr, "startcfg-docs: cannot read %s\n", path.c_str());
      return false;
    }
    for (const auto& r : regions) {
      if (!replace_between(text, r.begin, r.end, r.content)) {
        std::fprintf(stderr, "startcfg-docs: %s lacks the lines '%s' and '%s'\n", path.c_str(), r.begin.c_str(),
                     r.end.c_str());
        return false;
      }
    }
  }
  if (found && text == old_text) return true;
  if (!write) {
    std::size_t line = 1;
    for (std::size_t i = 0; i < text.size() && i < old_text.size() && text[i] == old_text[i]; ++i)
      line += text[i] == '\n';
    std::fprintf(stderr,
                 "startcfg-docs: %s differs from the command table from line %zu on; "
                 "cmake --build <build> --target update-docs rewrites it\n",
                 path.c_str(), line);
    return false;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out.flush()) {
    std::fprintf(stderr, "startcfg-docs: cannot write %s\n", path.c_str());
    return false;
  }
  std::printf("startcfg-docs: wrote %s\n", path.c_str());
  return true;
}

}  // namespace
}  // namespace startcfg_tool::docs

int main(int argc, char** argv) {
  using namespace startcfg_tool;
  using namespace startcfg_tool::docs;
  const std::string mode = argc == 5 ? argv[1] : "";
  if (mode != "check" && mode != "write") {
    std::fprintf(stderr, "Usage: startcfg-docs check|write MANPAGE README COMPLETION\n");
    return kExitUsage;
  }
  const bool write = mode == "write";
  const std::string bash = completion();
  bool ok = handle(argv[2],
                   {{".\\\" BEGIN GENERATED COMMANDS", ".\\\" END GENERATED COMMANDS", man_commands()},
                    {".\\\" BEGIN GENERATED EXIT STATUS", ".\\\" END GENERATED EXIT STATUS", man_exit_status()},
                    {".\\\" BEGIN GENERATED JSON", ".\\\" END GENERATED JSON", man_json()}},
                   nullptr, write);
  ok = handle(argv[3], {{"<!-- BEGIN GENERATED COMMANDS -->", "<!-- END GENERATED COMMANDS -->", readme_commands()}},
              nullptr, write) &&
       ok;
  ok = handle(argv[4], {}, &bash, write) && ok;
  return ok ? kExitOk : kExitFailure;
}
