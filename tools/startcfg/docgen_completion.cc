// SPDX-License-Identifier: LGPL-2.1-or-later
// The bash completion of startcfg, written from the tool's command table:
// the command words, the values of the options that take one, the
// sub-commands and the words of each command, and what lock runs.
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cli.h"
#include "commands.h"
#include "docgen.h"

namespace startcfg_tool::docs {
namespace {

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

// The options that take a value: the pattern that skips one with its
// value ("--slot|--vdc|..."), and the case arms that complete the values
// of those whose values are few.
struct ValueOptions {
  std::string skip;
  std::string arms;
};

ValueOptions value_option_completion() {
  ValueOptions options;
  for (const auto& o : value_options()) {
    options.skip += (options.skip.empty() ? "" : "|") + o;
    std::string list;
    for (const auto& v : placeholder_values("", o)) list += (list.empty() ? "" : " ") + v;
    if (!list.empty())
      options.arms += "    " + o + ") COMPREPLY=($(compgen -W \"" + list + "\" -- \"$cur\")); return ;;\n";
  }
  return options;
}

// The arm of `case $cmd` that sets the words of command `c`; with
// sub-commands, the sub-command first, then the words of that one alone.
std::string command_arm(const Command& c, const std::string& values_skip, bool* takes_files) {
  const auto subs = sub_commands(c.usage);
  if (subs.empty())
    return "    " + std::string(c.name) + ") words=\"" + completion_words(c.name, c.usage, takes_files) +
           "--help\" ;;\n";
  std::string first, inner;
  for (const auto& [sub, rest] : subs) {
    first += sub + " ";
    inner += "        " + sub + ") words=\"" + completion_words(c.name, rest, takes_files) + "--help\" ;;\n";
  }
  return "    " + std::string(c.name) +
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

// The script's start: it finds the command word, and completes it (or the
// tool's own options, or the file of --log) until there is one.
std::string command_word_part(const std::string& names) {
  return "# SPDX-License-Identifier: LGPL-2.1-or-later\n"
         "# bash completion for startcfg(1), written by startcfg-docs from the tool's\n"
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
         "  fi\n";
}

// After an option that takes a value: its values, where they are few.
std::string option_value_part(const ValueOptions& options) {
  return "  case $prev in\n" + options.arms + "    " + options.skip +
         ") return ;;\n"
         "  esac\n";
}

// What lock runs is completed as a command line of its own.
std::string lock_part(const std::string& values_skip) {
  return "  # What lock runs is a command line of its own, after the lock's options.\n"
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
         "  fi\n";
}

// The words of the command, and file names for the commands that take
// them; then the end of the script.
std::string command_words_part(const std::string& arms, const std::string& file_commands) {
  return "  case $cmd in\n" + arms +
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

}  // namespace

std::string completion() {
  const ValueOptions options = value_option_completion();
  std::string names, arms, file_commands;
  for (const auto& c : commands()) {
    names += std::string(names.empty() ? "" : " ") + c.name;
    bool takes_files = false;
    arms += command_arm(c, options.skip, &takes_files);
    if (takes_files) file_commands += (file_commands.empty() ? "" : "|") + std::string(c.name);
  }
  return command_word_part(names) + option_value_part(options) + lock_part(options.skip) +
         command_words_part(arms, file_commands);
}

}  // namespace startcfg_tool::docs
