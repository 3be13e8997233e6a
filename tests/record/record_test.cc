// SPDX-License-Identifier: LGPL-2.1-or-later
// The record of a save: its text read back exactly as written (any name a
// tree may hold), every way it can be garbled refused, and a tree compared
// with it file by file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <iterator>
#include <map>
#include <string>

#include "record/record.h"
#include "startup_config.h"
#include "switch_settings.h"
#include "test_support.h"

namespace {

using startcfg::compare_tree;
using startcfg::FileReport;
using startcfg::FileState;
using startcfg::read_record;
using startcfg::Record;
using startcfg::RecordRead;
using testing_support::shell;
using testing_support::write_file;

// Builds a configuration tree in slot 0, seals a record of it as a save does, and reads that
// record back. The tests then change the tree, the record or the state of the save, and check what
// the reader and the comparison answer. A tree is compared in a fixed order: scan it, hash what
// was found, then match that against the record. Sealing comes after the tree is built, since
// later changes are what the comparison has to find.
const std::string kSlot = "/mnt/cfg/0";
const std::string kRecord = kSlot + "/cfgrecord.sysmgr";

// Names a save can meet, each a file of the boot category (stored as it
// is) or a directory, a link, an empty file.
const char* const kNames[] = {"plain", "with space", "new\nline", "back\\slash", "caf\xc3\xa9", "-dash", "tab\there"};

// A failed ASSERT leaves only this function; the test that called it goes on.
void build_tree() {
  ASSERT_EQ(startcfg_init_all_slots(), 0u);
  for (const char* n : kNames) write_file(kSlot + "/boot/" + n, std::string("content of ") + n);
  // The plain mkdir and the redirections need boot and bin to be there, so the slots are
  // initialized first. The link's target is relative and names a file beside it.
  ASSERT_EQ(shell("mkdir " + kSlot + "/boot/sub && echo deep > " + kSlot + "/boot/sub/file && ln -s plain " + kSlot +
                  "/boot/link && : > " + kSlot + "/boot/empty && echo archive > " + kSlot + "/bin/bin_cfg.tar.gz"),
            0);
}

// Scans and hashes the tree as it is now and returns the state reported for each file, under
// "category/name".
std::map<std::string, FileState> states(const Record& r, uint32_t* status = nullptr) {
  std::map<std::string, FileState> out;
  char first[startcfg::kPathSize] = "";
  Record found;
  EXPECT_EQ(startcfg::scan_tree("test", 0, 1, found), 0u);
  startcfg::HashTree tree{0, 1, &found};
  // Works through the pointer in tree, so found must be hashed before it goes to compare_tree
  // below.
  EXPECT_EQ(startcfg::hash_trees("test", &tree, 1), 0u);
  // The callback captures nothing; the map reaches it through the void pointer passed as the last
  // argument.
  const uint32_t st = compare_tree(
      0, 1, r, found, first,
      [](const FileReport& f, void* c) {
        (*static_cast<std::map<std::string, FileState>*>(
            c))[std::string(startcfg::kCategoryNames[f.category]) + "/" + f.name] = f.state;
      },
      &out);
  if (status != nullptr) *status = st;
  return out;
}

STARTCFG_SWITCH(RecordFile, "");

TEST(RecordFile, ReadsBackWhatTheSaveStored) {
  build_tree();
  ASSERT_EQ(startcfg::seal_saved_trees("test", 0, 0), 0u);
  Record r;
  char why[128] = "";
  ASSERT_EQ(read_record(0, 1, r, why), RecordRead::Ok) << why;
  ASSERT_EQ(r.vdcs.size(), 1u);
  EXPECT_STREQ(r.vdcs[0].save.text, r.save.text) << "VDC 1 lists itself, from this save";
  // Starts at 1 so that the 0 expected below can only come from the comparison.
  uint32_t st = 1;
  const auto got = states(r, &st);
  EXPECT_EQ(st, 0u);
  for (const char* n : kNames) EXPECT_EQ(got.at(std::string("boot/") + n), FileState::Matches) << n;
  for (const char* n : {"boot/sub", "boot/sub/file", "boot/link", "boot/empty", "bin/bin_cfg.tar.gz"})
    EXPECT_EQ(got.at(n), FileState::Matches) << n;
  // Seven names and the five listed above make 12 entries.
  EXPECT_EQ(got.size(), std::size(kNames) + 5) << "nothing else is recorded";
}

TEST(RecordFile, EachKindOfChangeIsNamed) {
  build_tree();
  ASSERT_EQ(startcfg::seal_saved_trees("test", 0, 0), 0u);
  Record r;
  char why[128];
  ASSERT_EQ(read_record(0, 1, r, why), RecordRead::Ok);
  // One change of each kind, made after the sealing: other content, a removed file, a link with a
  // new target, and a new file in each of two categories.
  ASSERT_EQ(shell("echo Content of plain > " + kSlot + "/boot/plain; rm " + kSlot + "/boot/empty; ln -sf sub " + kSlot +
                  "/boot/link; echo x > " + kSlot + "/boot/extra; echo x > " + kSlot + "/bin/notes"),
            0);
  uint32_t st = 0;
  const auto got = states(r, &st);
  EXPECT_EQ(st, STARTCFG_ERR_DAMAGED);
  EXPECT_EQ(got.at("boot/plain"), FileState::Changed);
  EXPECT_EQ(got.at("boot/empty"), FileState::Missing);
  EXPECT_EQ(got.at("boot/link"), FileState::Changed) << "a link is its target";
  EXPECT_EQ(got.at("boot/extra"), FileState::Added) << "a load copies every file of boot";
  EXPECT_EQ(got.at("bin/notes"), FileState::Ignored) << "beside its archive, a load does not read it";
  EXPECT_EQ(got.at("boot/with space"), FileState::Matches);
}

// A save's open record makes the tree no configuration until the save's
// own record replaces it; a failed or cut save leaves it open.
TEST(RecordFile, OpenUntilTheSaveCompletes) {
  build_tree();
  ASSERT_EQ(startcfg::seal_saved_trees("test", 0, 0), 0u);
  startcfg_label_add(0, 1);
  // Sound before the record is opened, so the damage found later is due to the open record and not
  // to the tree.
  ASSERT_EQ(startcfg_slot_verify(0, 0), 0u);
  ASSERT_EQ(startcfg::open_saved_trees("test", 0, 0), 0u);
  Record r;
  char why[128];
  EXPECT_EQ(read_record(0, 1, r, why), RecordRead::Open);
  EXPECT_EQ(startcfg_slot_verify(0, 0), STARTCFG_ERR_DAMAGED);
  // A second Record, so that r keeps the save text of the open one for the comparison below.
  Record sealed;
  ASSERT_EQ(startcfg::seal_saved_trees("test", 0, 0), 0u);
  EXPECT_EQ(read_record(0, 1, sealed, why), RecordRead::Ok);
  EXPECT_STRNE(sealed.save.text, r.save.text);
  // The files were not touched in between; replacing the open record is what makes the slot verify
  // again.
  EXPECT_EQ(startcfg_slot_verify(0, 0), 0u);
}

// Each fault the reader must see, applied to a sound record with a shell
// line: why it is garbled.
struct Garble {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits or
  // underscores.
  const char* name;
  // The start of a shell command; the record's path is put after it with a space, which is why
  // "echo more >>" is complete.
  const char* change;
  const char* why;
};

const Garble kGarbles[] = {
    {"FirstLine", "sed -i '1s/1$/2/'", "its first line is not"},
    {"NoSave", "sed -i '2d'", "no save line"},
    {"Truncated", "truncate -s -3", "ends before its end line"},
    {"NoFinalNewline", "truncate -s -1", "ends before its end line"},
    {"NameChanged", "sed -i 's/ plain$/ plainer/'", "does not match its own digest"},
    {"BadEntry", "sed -i 's/^f bin/f nocategory/'", "an entry line does not parse"},
    {"BadEscape", "sed -i 's/with\\\\x20space/with\\\\xzzspace/'", "an entry line does not parse"},
    {"VdcOrder", "sed -i '3p'", "not in ascending order"},
    {"TextAfterEnd", "echo more >>", "text after its end line"},
    {"Empty", "truncate -s 0", "its first line is not"},
};

class RecordGarbled : public ::testing::TestWithParam<Garble> {};

TEST_P(RecordGarbled, IsRefusedWithWhy) {
  const Garble& g = GetParam();
  build_tree();
  ASSERT_EQ(startcfg::seal_saved_trees("test", 0, 0), 0u);
  ASSERT_EQ(shell(std::string(g.change) + " " + kRecord), 0) << g.change;
  Record r;
  char why[128] = "";
  EXPECT_EQ(read_record(0, 1, r, why), RecordRead::Garbled);
  // Only a part of the reason is looked for, so the reader may say more around it.
  EXPECT_NE(std::string(why).find(g.why), std::string::npos) << why;
}

STARTCFG_SWITCH_P(Cases, RecordGarbled, "");
INSTANTIATE_TEST_SUITE_P(Cases, RecordGarbled, ::testing::ValuesIn(kGarbles),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
