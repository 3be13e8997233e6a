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
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli.h"
#include "commands.h"
#include "json_errors.h"

namespace startcfg_tool {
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

bool word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// The words of a usage: options ("--vdc"), literal words ("show") and
// placeholders ("SLOT"); what lies between them is punctuation.
struct UsageWord {
  enum Kind { Option, Literal, Placeholder } kind;
  std::string text;
};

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
    words.push_back({w[0] == '-' ? UsageWord::Option : upper ? UsageWord::Placeholder : UsageWord::Literal, w});
    i = end;
  }
  return words;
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

// The words of a usage for completion: its options and literal words, and
// the values its placeholders stand for.
std::string completion_words(const std::string& command, const std::string& usage, bool* takes_files) {
  std::set<std::string> seen;
  std::string list;
  auto add = [&](const std::string& w) {
    if (seen.insert(w).second) list += w + " ";
  };
  for (const auto& w : usage_words(usage)) {
    if (w.kind != UsageWord::Placeholder) {
      add(w.text);
      continue;
    }
    *takes_files = *takes_files || w.text == "PATH" || w.text == "ARCHIVE";
    for (const auto& v : placeholder_values(command, w.text)) add(v);
  }
  return list;
}

// The alternatives of a usage that are sub-commands ("show | get [TAG]"),
// each led by its literal word; none when the usage has none.
std::vector<std::pair<std::string, std::string>> sub_commands(const std::string& usage) {
  std::vector<std::pair<std::string, std::string>> subs;
  std::size_t from = 0;
  while (true) {
    const std::size_t bar = usage.find(" | ", from);
    const std::string alt = usage.substr(from, bar == std::string::npos ? std::string::npos : bar - from);
    const auto words = usage_words(alt);
    if (words.empty() || words[0].kind != UsageWord::Literal || alt.rfind(words[0].text, 0) != 0) return {};
    subs.emplace_back(words[0].text, alt.substr(words[0].text.size()));
    if (bar == std::string::npos) break;
    from = bar + 3;
  }
  return subs.size() > 1 ? subs : std::vector<std::pair<std::string, std::string>>{};
}

std::string completion() {
  std::string names, cases, file_commands, value_cases, values_skip;
  for (const auto& o : value_options()) {
    values_skip += (values_skip.empty() ? "" : "|") + o;
    std::string list;
    for (const auto& v : placeholder_values("", o)) list += (list.empty() ? "" : " ") + v;
    if (!list.empty())
      value_cases += "    " + o + ") COMPREPLY=($(compgen -W \"" + list + "\" -- \"$cur\")); return ;;\n";
  }
  for (const auto& c : commands()) {
    names += std::string(names.empty() ? "" : " ") + c.name;
    bool takes_files = false;
    const auto subs = sub_commands(c.usage);
    if (subs.empty()) {
      cases += "    " + std::string(c.name) + ") words=\"" + completion_words(c.name, c.usage, &takes_files) +
               "--help\" ;;\n";
    } else {
      // The sub-command first, then the words of that one alone.
      std::string first, inner;
      for (const auto& [sub, rest] : subs) {
        first += sub + " ";
        inner += "        " + sub + ") words=\"" + completion_words(c.name, rest, &takes_files) + "--help\" ;;\n";
      }
      cases += "    " + std::string(c.name) +
               ")\n"
               "      for ((i = at + 1; i < COMP_CWORD; i++)); do\n"
               "        case ${COMP_WORDS[i]} in\n"
               "          " +
               values_skip +
               ") ((i++)) ;;\n"
               "          -*) ;;\n"
               "          *) break ;;\n"
               "        esac\n"
               "      done\n"
               "      case ${COMP_WORDS[i]} in\n"
               "        \"$cur\") words=\"" +
               first + "--help\" ;;\n" + inner +
               "        *) return ;;\n"
               "      esac ;;\n";
    }
    if (takes_files) file_commands += (file_commands.empty() ? "" : "|") + std::string(c.name);
  }
  return "# bash completion for startcfg(1), written by startcfg-docs from the tool's\n"
         "# command table: do not edit.\n"
         "_startcfg() {\n"
         "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
         "  local i cmd= at=0 words\n"
         "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
         "    case ${COMP_WORDS[i]} in\n"
         "      --log) ((i++)) ;;\n"
         "      -*) ;;\n"
         "      *) cmd=${COMP_WORDS[i]} at=$i; break ;;\n"
         "    esac\n"
         "  done\n"
         "  if [[ -z $cmd ]]; then\n"
         "    if [[ $prev == --log ]]; then\n"
         "      COMPREPLY=($(compgen -f -- \"$cur\"))\n"
         "    else\n"
         "      COMPREPLY=($(compgen -W \"" +
         names +
         " -q --quiet --log --help --version\" -- \"$cur\"))\n"
         "    fi\n"
         "    return\n"
         "  fi\n"
         "  case $prev in\n" +
         value_cases + "    " + values_skip +
         ") return ;;\n"
         "  esac\n"
         "  # What lock runs is a command line of its own, after the lock's options.\n"
         "  if [[ $cmd == lock ]]; then\n"
         "    for ((i = at + 1; i < COMP_CWORD; i++)); do\n"
         "      case ${COMP_WORDS[i]} in\n"
         "        " +
         values_skip +
         ") ((i++)) ;;\n"
         "        --) ((i++)); break ;;\n"
         "        -*) ;;\n"
         "        *) break ;;\n"
         "      esac\n"
         "    done\n"
         "    if ((i < COMP_CWORD)) || [[ $cur != -* ]]; then\n"
         "      if declare -F _command_offset > /dev/null; then\n"
         "        _command_offset \"$i\"\n"
         "      elif ((i >= COMP_CWORD)); then\n"
         "        COMPREPLY=($(compgen -c -- \"$cur\"))\n"
         "      fi\n"
         "      return\n"
         "    fi\n"
         "  fi\n"
         "  case $cmd in\n" +
         cases +
         "    *) return ;;\n"
         "  esac\n"
         "  COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
         "  case $cmd in\n"
         "    " +
         file_commands +
         ") [[ $cur == -* ]] || COMPREPLY+=($(compgen -f -- \"$cur\")) ;;\n"
         "  esac\n"
         "}\n"
         "complete -F _startcfg startcfg\n";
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
}  // namespace startcfg_tool

int main(int argc, char** argv) {
  using namespace startcfg_tool;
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
