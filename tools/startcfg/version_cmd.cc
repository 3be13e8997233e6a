// SPDX-License-Identifier: LGPL-2.1-or-later
// version: software versions ordered, and the stored configuration's
// checked against the running one.
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "commands.h"
#include "json_out.h"
#include "startup_config.h"

namespace startcfg_tool {

namespace {

// The relations of `version compare A REL B`, as dpkg --compare-versions
// names them.
struct Relation {
  // Compared as a whole word with the REL argument, echoed in the JSON and returned by
  // relation_names(), so a change here shows in all three.
  const char* name;
  // Takes the order of A against B, of which only the sign counts: negative for older, 0 for the
  // same, positive for newer. A plain function pointer is enough because the lambdas capture
  // nothing.
  bool (*holds)(int32_t order);
};

// For an order of -1, lt, le and ne hold while eq, ge and gt do not; for 0 it is le, eq and ge.
// The usage text in kVersion and the message for an unknown relation spell the names out as well
// and must follow a change here.
const Relation kRelations[] = {
    {"lt", [](int32_t o) { return o < 0; }},  {"le", [](int32_t o) { return o <= 0; }},
    {"eq", [](int32_t o) { return o == 0; }}, {"ne", [](int32_t o) { return o != 0; }},
    {"ge", [](int32_t o) { return o >= 0; }}, {"gt", [](int32_t o) { return o > 0; }},
};

// What `version check` answers beyond success and failure.
constexpr int kExitNewerConfiguration = 3;
// What `version compare A REL B` answers for a word that is no version.
constexpr int kExitNotAVersion = 2;

// Uses the sign alone, so -1 and -5 both give "older". The order is that of the first version
// against the second.
const char* order_name(int32_t order) { return order < 0 ? "older" : order > 0 ? "newer" : "same"; }

// version compare [--json] A [REL] B.
int version_compare(Args& args) {
  // Taken before rest(), so that the count of words tells the two forms apart: two for A B, three
  // for A REL B.
  const bool json = args.flag("--json");
  const std::vector<std::string> words = args.rest();
  if (words.size() < 2) throw UsageError(words.empty() ? "missing version A" : "missing version B");
  if (words.size() > 3) throw UsageError("unexpected argument '" + words[3] + "'");
  // B is the last word in both forms: words[1] of two, words[2] of three, with REL in the middle.
  // Both are references into `words`, which must not change while they are in use.
  const std::string& a = words.front();
  const std::string& b = words.back();
  // Stays null when no REL is given; the code below uses that to choose the form of the answer and
  // the exit status.
  const Relation* relation = nullptr;
  if (words.size() == 3) {
    for (const auto& r : kRelations)
      if (words[1] == r.name) relation = &r;
    if (relation == nullptr) throw UsageError("unknown relation '" + words[1] + "' (lt, le, eq, ne, ge or gt)");
  }
  uint32_t invalid = 0;
  const int32_t r = srg_compare_versions(a.c_str(), b.c_str(), &invalid);
  // Tested before `r` is used, as the order means nothing for a word that is no version. With REL
  // the exit status is 2, because 1 already answers that the relation does not hold; without REL,
  // 1 is free to mean failure.
  if (invalid) {
    error_line("version compare failed: not a version string\n");
    return relation != nullptr ? kExitNotAVersion : kExitFailure;
  }
  // Only prints: the exit status is decided below, so --json does not change it.
  if (json) {
    JsonValue j = JsonValue::object();
    j.set("a", JsonValue::string(a));
    j.set("b", JsonValue::string(b));
    j.set("relation", relation != nullptr ? JsonValue::string(relation->name) : JsonValue::null());
    j.set("order", JsonValue::string(order_name(r)));
    j.set("holds", relation != nullptr ? JsonValue::boolean(relation->holds(r)) : JsonValue::null());
    print_json(j);
  }
  // The relation is answered by exit status alone: for an order of -1, "lt" gives 0 and "ge" gives
  // 1. Text is printed only in the form without REL.
  if (relation != nullptr) return relation->holds(r) ? kExitOk : kExitFailure;
  if (json) return kExitOk;
  std::printf("%s is %s %s\n", a.c_str(),
              r < 0   ? "older than"
              : r > 0 ? "newer than"
                      : "the same release as",
              b.c_str());
  return kExitOk;
}

// version check [--json].
int version_check(Args& args) {
  const bool json = args.flag("--json");
  args.done();
  // The call below is given no lengths, so the size of 32 has to agree with what the library
  // writes.
  char stored[32], running[32];
  if (startup_config_mdp_is_compatible(stored, running) != 0) {
    error_line("version check failed: the current slot holds no ascii/" STARTCFG_SRG_FILE "\n");
    return kExitFailure;
  }
  uint32_t invalid = 0;
  // The stored version goes first, so a positive order means that the configuration is newer than
  // the running system. Swapping the arguments would reverse the printed words and the status 3
  // below.
  const int32_t r = srg_compare_versions(stored, running, &invalid);
  if (json) {
    JsonValue j = JsonValue::object();
    j.set("stored", JsonValue::string(stored));
    j.set("running", JsonValue::string(running));
    j.set("comparable", JsonValue::boolean(!invalid));
    // Null when the versions cannot be compared, because `r` would otherwise show as an order that
    // was never established.
    j.set("order", invalid ? JsonValue::null() : JsonValue::string(order_name(r)));
    print_json(j);
  } else {
    std::printf("stored configuration written by %s, running %s (%s)\n", stored, running,
                invalid ? "not comparable"
                : r < 0 ? "older"
                : r > 0 ? "newer"
                        : "same release, or not comparable");
  }
  // Comes after the output, so both versions are still shown when they cannot be compared. It also
  // has to precede the test of `r`, which has no meaning then.
  if (invalid) return kExitFailure;
  // What a newer release wrote may hold what the running one cannot read.
  return r > 0 ? kExitNewerConfiguration : kExitOk;
}

// The command word is taken first and the handler reads the remaining arguments. Throwing
// UsageError for an unknown word leaves the wording and the exit status of usage errors to the
// caller.
int version(Args& args) {
  const std::string sub = args.next("a version command (compare, check)");
  if (sub == "compare") return version_compare(args);
  if (sub == "check") return version_check(args);
  throw UsageError("unknown version command '" + sub + "'");
}

}  // namespace

// Copies the names out in table order, so that other code can list the relations while the table
// and its function pointers stay private to this file.
std::vector<std::string> relation_names() {
  std::vector<std::string> names;
  for (const auto& r : kRelations) names.push_back(r.name);
  return names;
}

// In the exit status text, a line that starts with a tab continues the entry above it, and a line
// that starts with a digit opens a new one. Status 2 covers both usage errors and, with REL, a
// word that is no version. The JSON keys of compare and check share one list, each marked with the
// command that writes it.
const Command kVersion{"version",
                       version,
                       "compare [--json] A [REL] B | check [--json]",
                       "compare: orders two software versions (A is older than, newer than or\n"
                       "the same release as B).  With REL (lt, le, eq, ne, ge or gt, as\n"
                       "dpkg --compare-versions names them) it prints nothing and answers by its\n"
                       "exit status whether A REL B holds.  check: the version that wrote the\n"
                       "current slot (its ascii/srg.sro) against the running one\n"
                       "(/velt/etc/srg.sro); a configuration written by a newer release than the\n"
                       "running one may hold what the running one cannot read.  --json: the\n"
                       "answer as one JSON object (compare A REL B too; exit status unchanged).",
                       "Software versions: order two, test a relation, check the stored configuration's.",
                       "0\tcompare A B: the versions were ordered; compare A REL B: A REL B holds;\n"
                       "\tcheck: the stored configuration was written by the running release or\n"
                       "\tan older one\n"
                       "1\tcompare A REL B: A REL B does not hold; compare A B, check: failure (a\n"
                       "\tversion that is not a version string, no ascii/srg.sro in the current\n"
                       "\tslot)\n"
                       "2\tusage error; compare A REL B: a version that is not a version string\n"
                       "3\tcheck: the stored configuration was written by a newer release",
                       "a\tstring: compare: version A\n"
                       "b\tstring: compare: version B\n"
                       "relation\tstring or null: compare: REL; null without it\n"
                       "holds\tboolean or null: compare: whether A REL B holds; null without REL\n"
                       "stored\tstring: check: the version that wrote the current slot (ascii/srg.sro)\n"
                       "running\tstring: check: the running version (/velt/etc/srg.sro)\n"
                       "comparable\tboolean: check: the two versions can be ordered\n"
                       "order\tstring or null: compare: A against B; check: the stored version against the "
                       "running one: \"older\", \"newer\" or \"same\" (the same release, or one the order "
                       "cannot tell apart); null when check cannot compare them"};

}  // namespace startcfg_tool
