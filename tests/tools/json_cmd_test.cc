// SPDX-License-Identifier: LGPL-2.1-or-later
// The tool's --json output against the keys each command documents in its
// table (the man page's JSON OUTPUT is written from the same text): every
// key printed is documented, with the type the documentation states, and
// every documented key is printed in some state of the switch.  One
// simulated switch (highest VDC 2) is walked from new to saved, damaged
// and a partition unmounted.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli.h"
#include "json.h"
#include "json_errors.h"
#include "json_out.h"
#include "startup_config_layout.h"
#include "switch_settings.h"
#include "test_support.h"
#include "tool_run.h"

namespace {

using testing_support::Json;
using testing_support::parse_json;
using testing_support::shell;
using testing_support::tool;
using testing_support::ToolRun;

// Runs the tool on a simulated switch and holds its JSON against the key tables in its own command
// list. The main test walks states() in order: an arrange step changes the switch as the earlier
// states left it, then the cases run with --json and again in text. The parsed document is
// flattened to paths with kinds and matched to DocKey entries, whose seen flags gather over the
// whole walk; an undocumented key fails at once, an unprinted one at the end. Smaller tests check
// the tables themselves, the refusal of --json, odd bytes in strings and names, and the verdict of
// status.
const char* kind_name(Json::Kind k) {
  switch (k) {
    case Json::Null:
      return "null";
    case Json::Bool:
      return "boolean";
    case Json::Number:
      return "number";
    case Json::String:
      return "string";
    case Json::Array:
      return "array";
    case Json::Object:
      return "object";
  }
  return "?";
}

// A documented key: its path ("<vdc>" stands for any one key), the types
// its meaning begins with ("number or null: ..."; none stated: any), and
// whether some run printed it.
struct DocKey {
  std::string key;
  std::set<std::string> types;
  bool seen = false;
};

// Whether the printed path is the documented key.
bool key_matches(const std::string& key, const std::string& path) {
  // Two cursors move together, k in the key and p in the path. For the key "a.<vdc>.b" and the
  // path "a.2.b", the placeholder takes the "2" up to the next dot, then ".b" is compared
  // character by character.
  std::size_t k = 0, p = 0;
  while (k < key.size()) {
    if (key[k] == '<') {
      const std::size_t start = p;
      while (p < path.size() && path[p] != '.' && path[p] != '[') ++p;
      // A placeholder must stand for at least one character.
      if (p == start) return false;
      // k goes on just after the placeholder, so a '<' in a documented key needs its '>'.
      k = key.find('>', k) + 1;
      continue;
    }
    if (p == path.size() || path[p] != key[k]) return false;
    ++k;
    ++p;
  }
  // The path must be used up as well: the key "slots" does not match "slots[].health".
  return p == path.size();
}

// Collects the first word before the colon and the word after each "or". "array of strings or
// null: ..." gives array and null, with "of" and "strings" passed over. An empty set means that no
// type is stated.
std::set<std::string> stated_types(const std::string& meaning) {
  // These are the words kind_name returns; the two must stay the same, since the test looks up one
  // in a set of the other.
  static const std::set<std::string> kTypes = {"null", "boolean", "number", "string", "array", "object"};
  const std::size_t colon = meaning.find(':');
  if (colon == std::string::npos) return {};
  std::set<std::string> types;
  std::istringstream words(meaning.substr(0, colon));
  std::string w;
  bool type_next = true;  // "array of strings or null": the word after "or"
  while (words >> w) {
    if (w == "or") {
      type_next = true;
      continue;
    }
    if (type_next) {
      // An unknown word where a type is due means the text before the colon is prose, so nothing
      // found so far counts as a type.
      if (!kTypes.count(w)) return {};
      types.insert(w);
    }
    type_next = false;
  }
  return types;
}

// Entries are made inside the inner loop, so a command with no documented keys is absent from the
// map, not present with an empty list. The main test relies on this to tell the two apart.
std::map<std::string, std::vector<DocKey>> documented_keys() {
  std::map<std::string, std::vector<DocKey>> docs;
  for (const auto& c : startcfg_tool::commands())
    for (const auto& [key, meaning] : startcfg_tool::json_keys(c)) docs[c.name].push_back({key, stated_types(meaning)});
  return docs;
}

// Every member of every object, by path ("slots[].health"), with its kind.
void flatten(const Json& j, const std::string& path, std::vector<std::pair<std::string, Json::Kind>>& out) {
  // {"slots":[{"health":"empty"}]} gives "slots" as an array and "slots[].health" as a string.
  // Array elements get no entry of their own, so the kinds of plain strings in an array go
  // unchecked, and an empty array shows nothing of its elements' keys.
  if (j.kind == Json::Object) {
    for (const auto& [key, value] : j.object) {
      const std::string p = path.empty() ? key : path + "." + key;
      out.emplace_back(p, value.kind);
      flatten(value, p, out);
    }
  } else if (j.kind == Json::Array) {
    for (const auto& e : j.array) flatten(e, path + "[]", out);
  }
}

// The arguments without the word --json, for the same run in text.
std::string without_json(const std::string& args) {
  std::string out = args;
  // Takes the option and the space after it: "files add --json /etc/hosts" becomes "files add
  // /etc/hosts". With the option last, erase stops at the end and a trailing space stays. The
  // arguments must contain --json, or erase throws.
  out.erase(out.find("--json"), std::string("--json ").size());
  return out;
}

// The ASSERTs here leave only this function, so a caller has to look at HasFatalFailure before it
// goes on.
void sample_configuration() {
  ASSERT_EQ(tool("init").code, 0);
  ASSERT_EQ(shell("cd /var/sysmgr/startup-cfg && echo 'hostname sw1' > ascii/system.cfg && "
                  "echo '7.0(3)I7(1)' > ascii/srg.sro && " +
                  testing_support::seeded_bytes(5000, 1) + " > bin/state.bin"),
            0);
  // The bytes are 10, 1, 2, 3 in decimal; the cases later expect them back as the MGMT_IP_TAG
  // address 10.1.2.3.
  testing_support::set_cmos_bytes(1, "\x0A\x01\x02\x03");
}

// Overwrites eight bytes in place. notrunc keeps the rest of the archive, so the fault is changed
// content, not a short file. A save must have written slot 0 first, as dd would otherwise make a
// file of its own.
void damage_slot_0() {
  ASSERT_EQ(shell("printf 'XXXXXXXX' | dd of=/mnt/cfg/0/bin/bin_cfg.tar.gz bs=1 seek=100 conv=notrunc status=none"), 0);
}

// One command line, run in both forms. A case that ends in the error document never reaches its
// check, so a check given to such a case would be passed over silently.
struct Case {
  const char* command;  // whose documented keys apply
  // Must contain --json, which without_json cuts out for the text run.
  const char* args;     // with --json
  // The exit status expected of the JSON run and of the text run alike.
  int code;
  // What the output says beyond its keys, in this state; null: nothing more.
  std::function<void(const Json&)> check = nullptr;
};

// One stage of the walk. arrange runs once, on whatever the earlier stages left; then the cases
// run in order, each of them twice. A command that changes the switch must therefore give the same
// status and errors the second time.
struct State {
  const char* name;
  std::function<void()> arrange;
  std::vector<Case> cases;
};

// Indexes with at(), so a status that lists too few slots throws instead of reading past the
// array.
const Json& slot(const Json& status, std::size_t s) { return status["slots"][s]; }

// The order matters: later states build on the save, the added files, the damage and the
// unmounting of earlier ones. A new state belongs where its leftovers suit those after it.
const std::vector<State>& states() {
  static const std::vector<State> all = {
      {"new switch",
       [] {},
       {
           {"status", "status --json", 4,
            [](const Json& j) {
              // A value that does not apply is printed as null, not left out; the lookup would
              // throw on a missing key.
              EXPECT_EQ(j["current_slot"].kind, Json::Null);
              EXPECT_EQ(j["cmos"]["partition_byte_matches_current"].kind, Json::Null);
              EXPECT_EQ(slot(j, 0)["health"].string, "empty") << "never written";
              EXPECT_EQ(slot(j, 0)["holds"].string, "no label");
              EXPECT_EQ(slot(j, 0)["matching_files"].kind, Json::Null);
              EXPECT_EQ(slot(j, 0)["damaged_path"].kind, Json::Null);
              EXPECT_EQ(slot(j, 1)["labels"].object.size(), 0u);
            }},
           {"verify", "verify --json", 1},  // no current slot: the error document
           {"verify", "verify --json 1", 1,
            [](const Json& j) {
              // With the slot named, verify prints its own document even though it exits with 1;
              // without a current slot or a named one it prints the error document.
              EXPECT_EQ(j["slot"].number, 1);
              EXPECT_FALSE(j["label"].boolean);
              EXPECT_EQ(j["health"].string, "empty");
            }},
           {"presence", "presence --json", 1,
            [](const Json& j) {
              EXPECT_EQ(j["asked"].string, "either");
              EXPECT_FALSE(j["present"].boolean);
            }},
           {"version", "version compare --json '7.0(3)' '7.0(4)'", 0,
            [](const Json& j) {
              // Without a relation the answer is the order alone, so relation and holds are null
              // and the exit status is 0.
              EXPECT_EQ(j["order"].string, "older");
              EXPECT_EQ(j["relation"].kind, Json::Null);
              EXPECT_EQ(j["holds"].kind, Json::Null);
            }},
           {"version", "version compare --json '7.0(3)' gt '7.0(4)'", 1,
            [](const Json& j) {
              // With a relation the exit status gives the answer: 7.0(3) is not greater than
              // 7.0(4), hence 1, still with the command's own document.
              EXPECT_EQ(j["relation"].string, "gt");
              EXPECT_FALSE(j["holds"].boolean);
            }},
           {"version", "version compare --json '' lt 7", 2},
           {"version", "version check --json", 1},
           {"files", "files restore --slot 0 --json", 1,
            [](const Json& j) {
              EXPECT_FALSE(j["ok"].boolean);
              EXPECT_NE(j["status"].number, 0);
              // A string here, not an object, so the test takes this as the document of files and
              // not as the error document.
              EXPECT_EQ(j["error"].kind, Json::String);
              EXPECT_EQ(j["paths"].array.size(), 0u);
            }},
       }},
      {"saved",
       [] {
         // The first save goes into slot 0 and makes it current; the slot numbers in the states
         // below rest on that.
         sample_configuration();
         ASSERT_EQ(tool("save").code, 0);
       },
       {
           {"status", "status --json", 0,
            [](const Json& j) {
              EXPECT_EQ(j["current_slot"].number, 0);
              EXPECT_EQ(j["trial"].kind, Json::Null);
              EXPECT_EQ(slot(j, 0)["health"].string, "sound");
              EXPECT_EQ(slot(j, 0)["holds"].string, "recorded");
              EXPECT_EQ(slot(j, 0)["unmatched"].array.size(), 0u);
              EXPECT_GT(slot(j, 0)["matching_files"].number, 0);
              EXPECT_EQ(slot(j, 0)["damaged_path"].kind, Json::Null);
              // Labelled by the save's stamp, its trees built by init, nothing
              // stored: no configuration, which nothing was lost from.
              EXPECT_EQ(slot(j, 1)["health"].string, "empty");
              EXPECT_EQ(slot(j, 1)["holds"].string, "nothing");
              // The members are named by VDC number, so "2" is a string key and not an index.
              EXPECT_TRUE(j["staging_valid"]["2"].boolean);
              EXPECT_EQ(j["cmos"]["MGMT_IP_TAG"].string, "10.1.2.3");
              EXPECT_TRUE(j["cmos"]["partition_byte_matches_current"].boolean);
            }},
           {"verify", "verify --json", 0,
            [](const Json& j) {
              EXPECT_TRUE(j["sound"].boolean);
              EXPECT_EQ(j["categories"].array.size(), 18u) << "nine categories of two VDCs";
              EXPECT_EQ(j["holds"].string, "recorded");
              EXPECT_FALSE(j["files"].array.empty()) << "every file of both trees";
              // Equal counts mean that no listed file is without its match.
              EXPECT_EQ(j["matching_files"].number, static_cast<double>(j["files"].array.size()));
            }},
           {"mounted", "mounted --json", 0, [](const Json& j) { EXPECT_TRUE(j["partitions_mounted"].boolean); }},
           {"presence", "presence --json --binary", 0,
            [](const Json& j) {
              EXPECT_EQ(j["asked"].string, "binary");
              EXPECT_TRUE(j["binary"].boolean);
              EXPECT_TRUE(j["present"].boolean);
            }},
           {"presence", "presence --json --ascii --vdc 2", 1,
            [](const Json& j) {
              // The sample configuration writes its ascii files for VDC 1 alone, so VDC 2 has none
              // and the exit status is 1.
              EXPECT_EQ(j["vdc"].number, 2);
              EXPECT_EQ(j["asked"].string, "ascii");
            }},
           {"version", "version check --json", 0,
            [](const Json& j) {
              EXPECT_EQ(j["stored"].string, "7.0(3)I7(1)");
              EXPECT_TRUE(j["comparable"].boolean);
              EXPECT_EQ(j["order"].string, "same");
            }},
           {"files", "files add --json /etc/hosts", 0,
            [](const Json& j) {
              EXPECT_EQ(j["command"].string, "add");
              EXPECT_EQ(j["place"].string, "staging");
              // Staging belongs to no slot, so slot is null; with --slot 1 in the next case it is
              // the number.
              EXPECT_EQ(j["slot"].kind, Json::Null);
              EXPECT_EQ(j["vdc"].number, 0) << "every VDC";
              ASSERT_EQ(j["paths"].array.size(), 1u);
              EXPECT_EQ(j["paths"][0].string, "/etc/hosts");
              EXPECT_TRUE(j["ok"].boolean);
              EXPECT_EQ(j["error"].kind, Json::Null);
            }},
           {"files", "files add --slot 1 --json /etc/hosts", 0,
            [](const Json& j) {
              EXPECT_EQ(j["place"].string, "slot");
              EXPECT_EQ(j["slot"].number, 1);
              EXPECT_EQ(j["vdc"].number, 1) << "a slot's files are VDC 1's by default";
            }},
           {"files", "files restore --slot 1 --json", 0},
           {"files", "files default-restore --json /tmp/gone", 0,
            [](const Json& j) {
              EXPECT_EQ(j["command"].string, "default-restore");
              // default-restore works on neither staging nor a slot, which leaves place and vdc
              // null.
              EXPECT_EQ(j["place"].kind, Json::Null);
              EXPECT_EQ(j["vdc"].kind, Json::Null);
            }},
       }},
      {"staging changed",
       [] { ASSERT_EQ(shell("echo more >> /var/sysmgr/startup-cfg/ascii/system.cfg"), 0); },
       {
           {"diff", "diff --json", 1,
            [](const Json& j) {
              EXPECT_EQ(j["slot"].number, 0);
              EXPECT_GE(j["changed"].number, 1);
              // The list may hold other differences, so the loop looks for this one entry and the
              // count above is only a lower bound.
              bool seen = false;
              for (const auto& c : j["changes"].array)
                seen = seen || (c["name"].string == "system.cfg" && c["change"].string == "M" &&
                                c["slot"]["type"].string == "file");
              EXPECT_TRUE(seen) << "ascii/system.cfg changed";
            }},
           {"diff", "diff --json --vdc 2", 0,
            [](const Json& j) {
              // The change was made to VDC 1's file, so a diff limited to VDC 2 finds nothing and
              // exits with 0.
              EXPECT_EQ(j["vdc"].number, 2);
              EXPECT_EQ(j["changes"].array.size(), 0u);
            }},
           {"cmos", "cmos get --json", 0,
            [](const Json& j) {
              EXPECT_EQ(j["MGMT_IP_TAG"].string, "10.1.2.3");
              // Without a name cmos get prints its six values; the next case names one and gets an
              // object of one member.
              EXPECT_EQ(j.object.size(), 6u);
            }},
           {"cmos", "cmos get --json MGMT_MASK_TAG", 0, [](const Json& j) { EXPECT_EQ(j.object.size(), 1u); }},
       }},
      {"a file in the slot that no load reads",
       [] { testing_support::write_file("/mnt/cfg/0/ascii/notes.txt", "x\n"); },
       {
           {"diff", "diff --json", 1,
            [](const Json& j) {
              // The file was put into the slot directly, past any save. The slot still counts as
              // recorded and verify still exits with 0; the stray file shows up only as unmatched.
              // The exit status 1 of diff comes from the staging change of the state before.
              EXPECT_EQ(j["slot_holds"].string, "recorded");
              ASSERT_EQ(j["slot_unmatched"].array.size(), 1u);
              EXPECT_EQ(j["slot_unmatched"][0]["name"].string, "notes.txt");
              EXPECT_EQ(j["slot_unmatched"][0]["state"].string, "ignored");
            }},
           {"verify", "verify --json", 0},
       }},
      {"damaged slot",
       damage_slot_0,
       {
           {"status", "status --json", 5,
            [](const Json& j) {
              EXPECT_EQ(slot(j, 0)["health"].string, "damaged");
              EXPECT_EQ(slot(j, 0)["damaged_path"].string, "/mnt/cfg/0/bin/bin_cfg.tar.gz");
              EXPECT_EQ(slot(j, 0)["fault"].string,
                        "/mnt/cfg/0/bin/bin_cfg.tar.gz: its content differs from its record's (SHA-256)");
              std::string unmatched;
              // Joined into one string so that a single comparison checks the entries, their
              // states and their order. notes.txt is still there from the state before.
              for (const auto& f : slot(j, 0)["unmatched"].array)
                unmatched += f["category"].string + "/" + f["name"].string + " " + f["state"].string + "; ";
              EXPECT_EQ(unmatched, "bin/bin_cfg.tar.gz changed; ascii/notes.txt ignored; ");
              // Given Linux files by files add --slot 1, without a save.
              EXPECT_EQ(slot(j, 1)["health"].string, "sound");
              EXPECT_EQ(slot(j, 1)["holds"].string, "unrecorded");
            }},
           {"diff", "diff --json", 3},  // a damaged archive: the error document
           {"verify", "verify --json", 1,
            [](const Json& j) {
              EXPECT_FALSE(j["sound"].boolean);
              EXPECT_EQ(j["damaged_path"].string, "/mnt/cfg/0/bin/bin_cfg.tar.gz");
              std::string damaged;
              // Gathers each path marked damaged; a second mark would lengthen the string and fail
              // the comparison.
              for (const auto& c : j["categories"].array)
                if (c["damaged"].boolean) damaged += c["path"].string + " ";
              EXPECT_EQ(damaged, "/mnt/cfg/0/bin/bin_cfg.tar.gz ") << "the library's first fault, marked once";
            }},
       }},
      {"partition unmounted",
       [] { ASSERT_EQ(shell("umount /mnt/cfg/1"), 0); },
       {
           {"status", "status --json", 3, [](const Json& j) { EXPECT_FALSE(j["partitions_mounted"].boolean); }},
           {"mounted", "mounted --json", 1, [](const Json& j) { EXPECT_FALSE(j["partitions_mounted"].boolean); }},
       }},
      // Slot 0, current, on trial: its trial boot begun; slot 1, with no
      // sound configuration, is none to go back to.
      {"a trial boot begun",
       [] {
         // The two format strings must be macros that expand to literals, since they are joined at
         // compile time. printf turns the \n into line ends, giving a format line and a state
         // line. Slot 1 is still unmounted from the state before, and status exits with 3 as it
         // did there.
         ASSERT_EQ(shell("printf '" STARTCFG_TRIAL_FORMAT "\\nboot begun\\n' > /mnt/cfg/0/" STARTCFG_TRIAL_FILE), 0);
       },
       {
           {"status", "status --json", 3,
            [](const Json& j) {
              EXPECT_EQ(j["trial"]["slot"].number, 0);
              EXPECT_EQ(j["trial"]["state"].string, "boot begun");
              EXPECT_EQ(j["trial"]["goes_back_to"].kind, Json::Null);
            }},
       }},
  };
  return all;
}

// The cases rest on a highest VDC of 2: it gives verify its 18 categories and makes --vdc 2 a
// valid argument.
STARTCFG_SWITCH(JsonCmd, "--max-vdc 2");

TEST(JsonCmd, OutputMatchesTheDocumentedKeys) {
  // A copy of its own, because the seen flags are set in it during the walk and read at the end.
  auto docs = documented_keys();
  ASSERT_FALSE(docs.empty()) << "no command documents --json keys";
  std::vector<DocKey> error_keys;
  // json_keys takes a Command, so the error document's table is wrapped in one whose other fields
  // are empty or null. It is then split by the same code as the commands' tables.
  const startcfg_tool::Command error{"error", nullptr, "", "", nullptr, nullptr, startcfg_tool::kJsonErrorKeys};
  for (const auto& [key, meaning] : startcfg_tool::json_keys(error)) error_keys.push_back({key, stated_types(meaning)});
  std::size_t runs = 0, error_runs = 0;
  std::set<std::string> commands_run;
  for (const auto& state : states()) {
    SCOPED_TRACE(state.name);
    state.arrange();
    // An ASSERT that fails in arrange leaves only that function; without this test the cases would
    // run on a switch that is not in the state named.
    if (HasFatalFailure()) return;
    for (const auto& c : state.cases) {
      SCOPED_TRACE(c.args);
      // Must come before docs is indexed by this command below, which would quietly add an empty
      // entry.
      ASSERT_TRUE(docs.count(c.command)) << c.command << " documents no --json keys";
      // The JSON run goes first and the text run follows on the switch it leaves. For "files add"
      // the second run meets a path that was already added, and must end the same way.
      const ToolRun json = tool(c.args);
      const ToolRun text = tool(without_json(c.args));
      EXPECT_EQ(json.code, c.code) << json.err;
      EXPECT_EQ(text.code, json.code) << "the same exit status without --json";
      EXPECT_EQ(json.err, text.err) << "the same errors without --json";
      ++runs;
      commands_run.insert(c.command);
      Json j;
      try {
        j = parse_json(json.out);
      } catch (const std::exception& e) {
        // Not fatal: the failure is recorded and the walk goes on, so one bad document does not
        // hide the others.
        ADD_FAILURE() << "not one JSON value on every outcome (" << e.what() << "):\n" << json.out;
        continue;
      }
      if (j.kind == Json::Object && j.object.count("error") && j["error"].kind == Json::Object) {
        // The error document instead of the command's: its own keys, the
        // exit status, and standard error's first line in its message.
        EXPECT_NE(json.code, 0);
        EXPECT_EQ(j.object.size(), 1u) << json.out;
        std::vector<std::pair<std::string, Json::Kind>> keys;
        flatten(j, "", keys);
        for (const auto& [path, kind] : keys) {
          bool documented = false;
          for (auto& d : error_keys)
            if (key_matches(d.key, path)) {
              d.seen = documented = true;
              // Stricter than for a command's keys below: an error key that states no type fails
              // here, as its set is empty.
              EXPECT_TRUE(d.types.count(kind_name(kind))) << path << " is " << kind_name(kind);
            }
          EXPECT_TRUE(documented) << "the error document prints the undocumented key " << path;
        }
        EXPECT_EQ(j["error"]["exit"].number, json.code);
        // rfind from position 0 tests for a beginning, so standard error may go on after the
        // message.
        EXPECT_EQ(json.err.rfind(j["error"]["message"].string, 0), 0u) << json.err;
        ++error_runs;
        continue;
      }
      ASSERT_EQ(j.kind, Json::Object) << json.out;
      std::vector<std::pair<std::string, Json::Kind>> keys;
      flatten(j, "", keys);
      for (const auto& [path, kind] : keys) {
        // Points into docs, so that marking it seen lasts beyond this case. If several documented
        // keys match the path, the last one is taken.
        DocKey* doc = nullptr;
        for (auto& d : docs[c.command])
          if (key_matches(d.key, path)) doc = &d;
        if (doc == nullptr) {
          ADD_FAILURE() << c.command << " --json prints the undocumented key " << path;
          continue;
        }
        doc->seen = true;
        // No stated type lets any kind pass here; EveryKeyStatesItsType is the test that demands
        // one.
        if (!doc->types.empty()) {
          EXPECT_TRUE(doc->types.count(kind_name(kind)))
              << path << " is " << kind_name(kind) << ", documented as another type";
        }
      }
      // A key missing from the document throws out of the check and ends the whole test, not just
      // this case.
      if (c.check) c.check(j);
    }
  }
  // Guards against a walk that passes because it compared nothing.
  EXPECT_GT(runs, 0u) << "the table ran no case";
  EXPECT_GT(error_runs, 0u) << "no case printed the error document";
  for (const auto& d : error_keys) EXPECT_TRUE(d.seen) << "the error document's key " << d.key << " never printed";
  // Read after the last state, since some keys need a particular one: the members of trial are
  // printed only once a trial boot has begun, trial being null in the saved state. A newly
  // documented command needs a case, and a new key a state that prints it.
  for (const auto& [command, keys] : docs) {
    EXPECT_TRUE(commands_run.count(command)) << command << " documents --json keys but no case runs it";
    for (const auto& d : keys) EXPECT_TRUE(d.seen) << command << ": the documented key " << d.key << " never printed";
  }
}

// The documentation itself: a type stated for every key, no key twice.
TEST(JsonCmd, EveryKeyStatesItsType) {
  std::size_t keys = 0;
  for (const auto& c : startcfg_tool::commands()) {
    // Started afresh for each command, so two commands may share a key name.
    std::set<std::string> seen;
    for (const auto& [key, meaning] : startcfg_tool::json_keys(c)) {
      ++keys;
      EXPECT_FALSE(stated_types(meaning).empty()) << c.name << ": " << key << ": " << meaning;
      // insert reports false in second when the key was there already.
      EXPECT_TRUE(seen.insert(key).second) << c.name << ": " << key << " documented twice";
    }
  }
  EXPECT_GT(keys, 0u);
}

// A command without --json rejects it as any unknown option.
TEST(JsonCmd, CommandsWithoutJsonRejectIt) {
  std::size_t checked = 0;
  for (const auto& c : startcfg_tool::commands()) {
    // A null json field marks a command that documents no JSON keys; those that do are covered by
    // the walk above.
    if (c.json != nullptr) continue;
    // Options come before a sub-command's own words; these commands read
    // theirs before anything else.
    const std::string args = std::string(c.name) + " --json" + (std::string(c.name) == "lock" ? " true" : "");
    const ToolRun r = tool(args);
    const std::string who = std::string("startcfg ") + c.name;
    EXPECT_EQ(r.code, 2) << args;
    // The whole of standard error is compared, so a further message from the command would fail
    // the test.
    EXPECT_EQ(r.err, who + ": unknown option '--json'\nTry '" + who + " --help'.\n") << args;
    EXPECT_EQ(r.out, "") << args;
    ++checked;
  }
  EXPECT_GT(checked, 0u);
}

}  // namespace

// Any bytes go out as strict JSON (no raw control character, only
// well-formed UTF-8) and read back as the same bytes, a stray byte being
// written as \u00XX of it.
TEST(JsonCmd, StringsOfAnyBytesAreStrictJson) {
  // The explicit length of 8 keeps the NUL inside the string; a plain literal would end at it.
  const std::string cases[] = {"line\nfeed",
                               "a \"quote\" and \\",
                               std::string("nul\0tab\t", 8),
                               "\x01\x1f\x7f",
                               "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",  // well-formed: kept as it is
                               "\xe9t\xe9",
                               "\xff\xfe",
                               "\xc0\xaf",          // overlong
                               "\xed\xa0\x80",      // a surrogate
                               "\xf4\x90\x80\x80",  // past U+10FFFF
                               "cut \xe2\x82",
                               "\x80 alone"};
  for (const auto& s : cases) {
    SCOPED_TRACE(testing::PrintToString(s));
    const std::string text = startcfg_tool::JsonValue::string(s).text();
    Json j;
    ASSERT_NO_THROW(j = parse_json(text)) << text;
    EXPECT_EQ(j.string, s) << text;
  }
}

// A file name with a line feed, a quote and bytes that are not UTF-8,
// through every --json output that names files.
TEST(JsonCmd, NamesOfAnyBytesInEveryOutput) {
  ASSERT_EQ(tool("init").code, 0);
  // Saved before the file exists, so that diff has a current slot to compare with and lists the
  // file as a difference.
  ASSERT_EQ(tool("save").code, 0);
  const std::string name = "odd\n\"name\" \xe9\xff";
  const std::string path = "/var/sysmgr/startup-cfg/ascii/" + name;
  testing_support::write_file(path, "x\n");
  // The single quotes around the path carry the line feed and double quotes through the shell
  // unchanged; the name itself must therefore hold no single quote.
  const struct {
    std::string args;
    std::string what;  // where the name is
  } cases[] = {
      {"diff --json", "changes[].name"},
      {"files add --json '" + path + "'", "paths[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const ToolRun r = tool(c.args);
    Json j;
    ASSERT_NO_THROW(j = parse_json(r.out)) << r.out;
    bool found = false;
    // The two documents keep names in different places: paths holds plain strings, changes holds
    // objects with a name member.
    if (c.what == "paths[]")
      for (const auto& p : j["paths"].array) found = found || p.string == path;
    else
      for (const auto& ch : j["changes"].array) found = found || ch["name"].string == name;
    EXPECT_TRUE(found) << r.out;
  }
}

// status tells the whole: its exit status, its last line and the JSON
// state word agree, through a switch walked from healthy to degraded (the
// other slot damaged) and unhealthy (a CMOS read failing, the current slot
// damaged).
TEST(JsonCmd, StatusTellsTheWhole) {
  // Each step adds to the switch the one before left. An empty reason stands for none: the text
  // line then ends after the state word and the JSON reason is null.
  const struct {
    const char* name;
    std::function<void()> arrange;
    int code;
    const char* word;
    const char* reason;  // the start of the first line's reason
  } steps[] = {
      {"saved twice",
       [] {
         // The first save fills slot 0 and the second slot 1, which becomes current and leaves
         // slot 0 as the fallback. The steps below damage them in that order.
         sample_configuration();
         ASSERT_EQ(tool("save").code, 0);
         ASSERT_EQ(tool("save").code, 0);
       },
       0, "healthy", ""},
      {"the other slot damaged", damage_slot_0, 8, "degraded",
       "slot 0, the fallback, fails verification: /mnt/cfg/0/bin/bin_cfg.tar.gz: "},
      {"every CMOS read failing", [] { testing_support::write_file("/sim/cmos-fault", "read"); }, 7, "unhealthy",
       "CMOS values cannot be read: CONSOLE_TAG, MGMT_IP_TAG"},
      {"CMOS back, the current slot damaged",
       [] {
         // Emptying the fault file lets CMOS reads succeed again, so the reason reported is the
         // slot's and not the CMOS one.
         testing_support::write_file("/sim/cmos-fault", "");
         // The same damage as damage_slot_0, in the current slot. Slot 0 is still damaged too, but
         // the current slot gives the reason.
         ASSERT_EQ(shell("printf 'XXXXXXXX' | dd of=/mnt/cfg/1/bin/bin_cfg.tar.gz bs=1 seek=100 conv=notrunc "
                         "status=none"),
                   0);
       },
       5, "unhealthy", "the current slot 1 fails verification: /mnt/cfg/1/bin/bin_cfg.tar.gz: "},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    s.arrange();
    if (HasFatalFailure()) return;
    const ToolRun text = tool("status"), json = tool("status --json");
    EXPECT_EQ(text.code, s.code) << text.out;
    EXPECT_EQ(json.code, s.code);
    // Drops the final line feed, without which the search below would find an empty last line.
    // With a single line rfind gives npos, and npos + 1 is 0, so the whole text is taken.
    const std::string body = text.out.substr(0, text.out.size() - 1);
    const std::string last = body.substr(body.rfind('\n') + 1);
    // Compared as a beginning, because the fault after the path is left open. The second step
    // wants "state: degraded: slot 0, the fallback, ...", the first just "state: healthy".
    const std::string want = std::string("state: ") + s.word + (*s.reason ? ": " : "") + s.reason;
    EXPECT_EQ(last.rfind(want, 0), 0u) << last;
    const Json j = parse_json(json.out);
    EXPECT_EQ(j["state"].string, s.word);
    if (*s.reason)
      EXPECT_EQ(j["reason"].string.rfind(s.reason, 0), 0u) << j["reason"].string;
    else
      EXPECT_EQ(j["reason"].kind, Json::Null);
  }
}
