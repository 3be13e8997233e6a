// startcfg: the startup configuration of the switch from the command line.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"
#include "commands.h"
#include "startup_config.h"

namespace startcfg_tool {

const std::vector<Command>& commands() {
  static const std::vector<Command> all = {kStatus, kLoad,  kSave,    kErase,   kMirror, kInit,    kVerify, kCmos,
                                           kFiles,  kArchive, kVersion, kMounted, kPresence, kLock};
  return all;
}

namespace {

void usage(std::FILE* out) {
  std::fprintf(out,
               "Usage: startcfg [--log FILE|-] COMMAND [ARG...]\n"
               "       startcfg COMMAND --help\n\n"
               "The switch's startup configuration: two flash slots, the staging area,\n"
               "CMOS boot parameters, Linux system files, locks.\n\n"
               "Commands:\n");
  for (const auto& c : commands()) std::fprintf(out, "  %-9s %s\n", c.name, c.usage);
  std::fprintf(out,
               "\n--log FILE (or - for standard error) shows the library's own log instead\n"
               "of the tool's one-line summaries.  Exit status: 0 success, 1 failure,\n"
               "2 usage error.\n");
}

void command_help(const Command& c) { std::printf("Usage: startcfg %s %s\n\n%s\n", c.name, c.usage, c.help); }

}  // namespace
}  // namespace startcfg_tool

int main(int argc, char** argv) {
  using namespace startcfg_tool;
  std::vector<std::string> words(argv + 1, argv + argc);
  std::FILE* log = nullptr;
  while (!words.empty() && words.front().rfind("--", 0) == 0) {
    const std::string w = words.front();
    words.erase(words.begin());
    if (w == "--help") {
      usage(stdout);
      return kExitOk;
    }
    if (w == "--log" || w.rfind("--log=", 0) == 0) {
      std::string file = w == "--log" ? (words.empty() ? "" : words.front()) : w.substr(6);
      if (w == "--log" && !words.empty()) words.erase(words.begin());
      if (file.empty()) {
        std::fprintf(stderr, "startcfg: --log needs a file (or -)\n");
        return kExitUsage;
      }
      log = file == "-" ? stderr : std::fopen(file.c_str(), "a");
      if (log == nullptr) {
        std::fprintf(stderr, "startcfg: cannot open %s: %s\n", file.c_str(), std::strerror(errno));
        return kExitFailure;
      }
      continue;
    }
    std::fprintf(stderr, "startcfg: unknown option %s\n", w.c_str());
    usage(stderr);
    return kExitUsage;
  }
  if (words.empty()) {
    usage(stderr);
    return kExitUsage;
  }
  const std::string name = words.front();
  words.erase(words.begin());
  for (const auto& c : commands()) {
    if (name != c.name) continue;
    Args args(words);
    if (args.flag("--help")) {
      command_help(c);
      return kExitOk;
    }
    startcfg_logfile_set(log);
    set_quiet_summaries(log != nullptr);
    try {
      const int rc = c.run(args);
      std::fflush(stdout);
      if (log != nullptr) std::fflush(log);
      return rc;
    } catch (const UsageError& e) {
      std::fprintf(stderr, "startcfg %s: %s\nUsage: startcfg %s %s\n", c.name, e.what(), c.name, c.usage);
      return kExitUsage;
    }
  }
  std::fprintf(stderr, "startcfg: unknown command '%s'\n", name.c_str());
  usage(stderr);
  return kExitUsage;
}
