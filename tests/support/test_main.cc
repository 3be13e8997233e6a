// SPDX-License-Identifier: LGPL-2.1-or-later
// The main of the suites that run in a simulated switch.
//
// Started outside a switch (as ctest starts each case), the program runs
// every case it is asked for in a fresh switch of its own, started with the
// options its suite states (switch_settings.h):
//
//   sim/switch --bind BUILD_DIR OPTIONS -- PROGRAM ARGS --gtest_filter=SUITE.CASE
//
// and answers whether they all passed; one case replaces the program by its
// switch, so that its exit status and its signals are the switch's.  Inside
// a switch it runs the cases as GoogleTest does.  A listing
// (--gtest_list_tests) needs no switch and starts none.
//
// Inside, each case starts in a fresh working directory of its own, removed
// after it: what a command writes where it runs (a stray "touch marker", an
// injected "touch owned") never lands in the build tree, where it would stay
// for the next run and be seen by the suites running beside this one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "switch_settings.h"
#include "test_files.h"

extern char** environ;

namespace {

// The options of each suite's switch, by the suite's name.
std::map<std::string, std::vector<std::string>>& switches() {
  static std::map<std::string, std::vector<std::string>> by_suite;
  return by_suite;
}

// Suites stated more than once.
std::vector<std::string>& stated_twice() {
  static std::vector<std::string> names;
  return names;
}

// sim/switch writes the options it was started with below /sim, the VDC
// count always: a process that sees it runs in a switch.
bool in_switch() { return ::access("/sim/max-vdc", F_OK) == 0; }

// Every suite states its switch once and every statement names a suite of
// this program; otherwise says which and answers false.
bool switches_stated(const char* program) {
  bool ok = true;
  std::set<std::string> suites;
  const auto& unit = *::testing::UnitTest::GetInstance();
  for (int i = 0; i < unit.total_test_suite_count(); ++i) {
    const std::string name = unit.GetTestSuite(i)->name();
    suites.insert(name);
    if (switches().count(name) == 0) {
      std::fprintf(stderr, "%s: the suite %s states no switch (STARTCFG_SWITCH, switch_settings.h)\n", program,
                   name.c_str());
      ok = false;
    }
  }
  for (const auto& [name, options] : switches()) {
    if (suites.count(name) == 0) {
      std::fprintf(stderr, "%s: a switch is stated for %s, which is no suite of this program\n", program, name.c_str());
      ok = false;
    }
  }
  for (const auto& name : stated_twice()) {
    std::fprintf(stderr, "%s: the switch of %s is stated twice\n", program, name.c_str());
    ok = false;
  }
  return ok;
}

// The cases GoogleTest would run for this command line, chosen by its own
// filter, sharding and disabled-test rules: a listing pass whose output is
// dropped.  Empty when GoogleTest runs nothing (--help, a filter that
// matches no case); throws when the pass fails.
std::vector<std::string> chosen_cases() {
  std::fflush(stdout);
  const int out = ::dup(STDOUT_FILENO);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (out < 0 || null < 0 || ::dup2(null, STDOUT_FILENO) < 0) throw std::runtime_error("cannot silence the listing");
  ::close(null);
  const std::string output = GTEST_FLAG_GET(output);
  GTEST_FLAG_SET(output, "");
  GTEST_FLAG_SET(list_tests, true);
  const int listed = RUN_ALL_TESTS();
  std::fflush(stdout);
  ::dup2(out, STDOUT_FILENO);
  ::close(out);
  GTEST_FLAG_SET(list_tests, false);
  GTEST_FLAG_SET(output, output);

  if (listed != 0) throw std::runtime_error("the listing of the cases failed");
  std::vector<std::string> cases;
  const auto& unit = *::testing::UnitTest::GetInstance();
  for (int i = 0; i < unit.total_test_suite_count(); ++i) {
    const auto& suite = *unit.GetTestSuite(i);
    for (int j = 0; j < suite.total_test_count(); ++j) {
      const auto& info = *suite.GetTestInfo(j);
      if (info.should_run()) cases.push_back(std::string(suite.name()) + "." + info.name());
    }
  }
  return cases;
}

std::string own_path() {
  std::vector<char> buf(4096);
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) throw std::runtime_error("cannot read /proc/self/exe");
  return std::string(buf.data(), static_cast<std::size_t>(n));
}

// The switch's command line that runs `name` (SUITE.CASE) with the other
// arguments this program was given.
std::vector<std::string> switch_command(const std::string& name, const std::vector<std::string>& args) {
  std::vector<std::string> cmd{SIM_SWITCH, "--bind", SIM_BIND_DIR};
  for (const auto& option : switches().at(name.substr(0, name.find('.')))) cmd.push_back(option);
  cmd.push_back("--");
  cmd.push_back(own_path());
  for (std::size_t i = 1; i < args.size(); ++i)
    if (args[i].rfind("--gtest_filter", 0) != 0) cmd.push_back(args[i]);
  cmd.push_back("--gtest_filter=" + name);
  return cmd;
}

std::vector<char*> argv_of(std::vector<std::string>& cmd) {
  std::vector<char*> argv;
  for (auto& word : cmd) argv.push_back(word.data());
  argv.push_back(nullptr);
  return argv;
}

// Each case in a switch of its own, one after the other.
int run_in_switches(const std::vector<std::string>& cases, const std::vector<std::string>& args) {
  // The listing pass has applied the sharding: each switch runs its one
  // case whole.
  ::unsetenv("GTEST_TOTAL_SHARDS");
  ::unsetenv("GTEST_SHARD_INDEX");
  if (cases.size() == 1) {
    auto cmd = switch_command(cases[0], args);
    ::execv(cmd[0].c_str(), argv_of(cmd).data());
    std::perror(cmd[0].c_str());
    return 1;
  }
  std::vector<std::string> failed;
  for (const auto& name : cases) {
    auto cmd = switch_command(name, args);
    pid_t pid = -1;
    int status = -1;
    if (::posix_spawn(&pid, cmd[0].c_str(), nullptr, nullptr, argv_of(cmd).data(), environ) != 0 ||
        ::waitpid(pid, &status, 0) != pid || status != 0)
      failed.push_back(name);
  }
  std::printf("%zu cases, each in a switch of its own: %zu failed\n", cases.size(), failed.size());
  for (const auto& name : failed) std::printf("  %s\n", name.c_str());
  return failed.empty() ? 0 : 1;
}

class FreshWorkingDir : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    dir_ = std::make_unique<testing_support::TempDir>();
    if (::chdir(dir_->path().c_str()) != 0) throw std::runtime_error("cannot enter " + dir_->path());
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    if (::chdir("/") != 0) throw std::runtime_error("cannot leave " + dir_->path());
    dir_.reset();
  }
  std::unique_ptr<testing_support::TempDir> dir_;
};

}  // namespace

int testing_support::state_switch(const char* suite, std::initializer_list<const char*> options) {
  std::vector<std::string> words;
  for (const char* text : options) {
    std::istringstream in(text);
    for (std::string word; in >> word;) words.push_back(word);
  }
  if (!switches().emplace(suite, std::move(words)).second) stated_twice().push_back(suite);
  return 0;
}

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  ::testing::InitGoogleTest(&argc, argv);
  if (!switches_stated(argv[0])) return 1;
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  if (!in_switch()) {
    const auto cases = chosen_cases();
    if (!cases.empty()) return run_in_switches(cases, args);
    // A case name ctest holds that matches nothing here must not pass
    // without running.
    for (const auto& a : args)
      if (a == "--help" || a == "-h" || a == "-?" || a == "/?" || a == "--gtest_help") return 0;
    std::fprintf(stderr, "%s: no case matches; nothing was run\n", argv[0]);
    return 1;
  }
  ::testing::UnitTest::GetInstance()->listeners().Append(new FreshWorkingDir);
  return RUN_ALL_TESTS();
}
