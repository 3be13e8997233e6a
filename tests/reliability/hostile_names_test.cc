// SPDX-License-Identifier: LGPL-2.1-or-later
// Hostile names and hostile entries at the fixed paths (highest VDC 2).
// Every name round-trips byte for byte, name and content, through save and
// load, the tree archives and the Linux system files; nothing a name could
// run ever runs; a call on a VDC or tree that does not exist acts nowhere
// else; a FIFO or a link planted at /tmp/tar_exclude_file or a lock file
// never blocks a call and is never written through.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "startup_config.h"
#include "switch_settings.h"
#include "test_support.h"

namespace {

using testing_support::capture;
using testing_support::contains;
using testing_support::exists;
using testing_support::LogCapture;
using testing_support::read_file;
using testing_support::shell;
using testing_support::write_file;

const std::string kSlot = "/mnt/cfg/0";
const std::string kStaging = "/var/sysmgr/startup-cfg";
const char* const kCategories[] = {"log", "bin", "linux", "boot", "ascii", "debug", "licenses", "no-erase", "dme"};
const uint32_t kEinval = STARTCFG_ERR_SYS_FROM_ERRNO(EINVAL);
const uint32_t kEnoent = STARTCFG_ERR_SYS_FROM_ERRNO(ENOENT);

// What tar runs for "--checkpoint-action=exec=sh x.sh", should it ever take
// the name for an option: it leaves a marker where it ran and in /tmp.
const char* const kScript = "touch owned-by-x.sh /tmp/owned-by-x.sh\n";

const std::vector<std::string>& hostile_names() {
  static const std::vector<std::string> names = {
      "--checkpoint=1",
      "--checkpoint-action=exec=sh x.sh",
      "x.sh",
      "-rf",
      "a\\b",
      "back\\4slash",
      "new\nline",
      "single'quote",
      "double\"quote",
      ".hidden",
      "..x",
      "host:cfg",
      "$(touch owned)",
      " two  spaces ",
      "-" + std::string(254, 'L'),  // NAME_MAX, and an option to tar
  };
  return names;
}
// A directory among the names, holding them all again.
const char* const kSubdir = "--sub dir";

std::string content_of(const std::string& name) {
  if (name == "x.sh") return kScript;
  return "bytes of " + name + std::string("\0\x01\xfe\xff\n", 5) + name;
}

// Every hostile name as a file in `dir`, and the directory of them; the
// number of entries made.
std::size_t plant(const std::string& dir) {
  std::size_t made = 0;
  for (const std::string& sub : {std::string(), "/" + std::string(kSubdir)}) {
    if (!sub.empty()) {
      if (mkdir((dir + sub).c_str(), 0755) != 0) throw std::runtime_error("mkdir " + dir + sub);
      ++made;
    }
    for (const std::string& n : hostile_names()) {
      write_file(dir + sub + "/" + n, content_of(n));
      ++made;
    }
  }
  return made;
}

// The root of a VDC tree and each of its category directories.
std::vector<std::string> tree_places(const std::string& root) {
  std::vector<std::string> places = {root};
  for (const char* c : kCategories) places.push_back(root + "/" + c);
  return places;
}

// A tree as it stands: every entry by its path below the top, with its
// type, mode and, for a file, its bytes; names left out at the top.
using Tree = std::map<std::string, std::string>;

void walk(const std::string& dir, const std::string& rel, const std::set<std::string>& leave_out, Tree& out) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != ".." && !(rel.empty() && leave_out.count(n))) names.push_back(n);
    }
    closedir(d);
  } else {
    out[rel + "/"] = "unreadable";
    return;
  }
  for (const std::string& n : names) {
    const std::string path = dir + "/" + n, key = rel.empty() ? n : rel + "/" + n;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
      out[key] = "vanished";
      continue;
    }
    const std::string mode = std::to_string(st.st_mode & 07777);
    if (S_ISDIR(st.st_mode)) {
      out[key] = "dir " + mode;
      walk(path, key, {}, out);
    } else if (S_ISREG(st.st_mode)) {
      out[key] = "file " + mode + " " + read_file(path);
    } else if (S_ISLNK(st.st_mode)) {
      char target[PATH_MAX];
      const ssize_t len = readlink(path.c_str(), target, sizeof target);
      out[key] = "link " + std::string(target, len > 0 ? static_cast<std::size_t>(len) : 0);
    } else {
      out[key] = "other " + mode;
    }
  }
}

Tree snapshot(const std::string& dir, const std::set<std::string>& leave_out = {}) {
  Tree t;
  walk(dir, "", leave_out, t);
  return t;
}

// One line per entry missing, extra or changed, names printed escaped; empty
// when the trees are equal.
std::string differences(const Tree& want, const Tree& got) {
  std::string out;
  for (const auto& [k, v] : want) {
    const auto it = got.find(k);
    if (it == got.end())
      out += "missing " + ::testing::PrintToString(k) + "\n";
    else if (it->second != v)
      out += "changed " + ::testing::PrintToString(k) + "\n";
  }
  for (const auto& [k, v] : got)
    if (want.count(k) == 0) out += "extra " + ::testing::PrintToString(k) + "\n";
  return out;
}

// Hostile entries in a tree: each planted name counted wherever it lies.
std::size_t hostile_entries(const Tree& t) {
  std::size_t n = 0;
  for (const auto& [k, v] : t) {
    const std::string base = k.substr(k.rfind('/') + 1);
    for (const std::string& h : hostile_names()) n += base == h;
    n += base == kSubdir;
  }
  return n;
}

void empty_dir(const std::string& dir, const std::string& keep = "") {
  const std::string line =
      "find '" + dir + "' -mindepth 1 -maxdepth 1" + (keep.empty() ? "" : " ! -name " + keep) + " -exec rm -rf -- {} +";
  if (shell(line) != 0) throw std::runtime_error(line);
}

std::string current_dir() {
  char buf[PATH_MAX];
  return getcwd(buf, sizeof buf) != nullptr ? buf : "/";
}

// The case's first working directory (a fresh one of its own, recorded by
// the fixture's SetUp) and the build tree.
std::string g_start_dir;
std::string build_tree() {
  char exe[PATH_MAX];
  const ssize_t len = readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string p(exe, len > 0 ? static_cast<std::size_t>(len) : 0);
  for (int up = 0; up < 2 && p.rfind('/') != std::string::npos; ++up) p.erase(p.rfind('/'));
  return p.empty() ? "/" : p;
}

// The markers a hostile name leaves when something runs it ("owned" from
// "$(touch owned)", "owned-by-x.sh" from the script), wherever a command
// could have run: the root file system (/etc, /vdc_2, /var/tmp among it),
// /tmp, the slots, staging, the working directory and the build tree.
std::string markers_found() {
  return capture("find / /tmp /mnt/cfg/0 /mnt/cfg/1 " + kStaging + " '" + g_start_dir + "' '" + build_tree() +
                 "' -xdev -name 'owned*' -print 2>/dev/null");
}

// Both slots and staging with every directory of both VDCs (the slot
// initialization makes VDC 1's only).
void init_trees() {
  ASSERT_EQ(startcfg_init_all_slots(), 0u);
  ASSERT_EQ(startcfg_clear_ramfs_cfg(0), 0u);
  std::string line = "mkdir -p";
  for (const char* slot : {"/mnt/cfg/0", "/mnt/cfg/1"})
    for (const char* c : kCategories) line += std::string(" ") + slot + "/vdc_2/" + c;
  ASSERT_EQ(shell(line), 0);
}

class HostileNames : public ::testing::Test {
 protected:
  void SetUp() override {
    g_start_dir = current_dir();
    ASSERT_EQ(hostile_names().size(), 15u) << "the table of names";
    umask(022);
    init_trees();
  }
  void TearDown() override { EXPECT_EQ(markers_found(), "") << "a hostile name was run"; }

  // Hostile names in every category directory and the root of both VDC
  // trees below `root`; the number of entries made.
  static std::size_t plant_trees(const std::string& root) {
    std::size_t made = 0;
    for (const std::string& vdc_root : {root, root + "/vdc_2"})
      for (const std::string& place : tree_places(vdc_root)) made += plant(place);
    return made;
  }
};

STARTCFG_SWITCH(HostileNames, "--max-vdc 2");

TEST_F(HostileNames, SaveAndLoadKeepEveryNameOfEveryCategory) {
  const std::size_t made = plant_trees(kStaging);
  Tree before;
  for (const std::string& vdc_root : {kStaging, kStaging + "/vdc_2"})
    for (const char* c : kCategories)
      for (const auto& [k, v] : snapshot(vdc_root + "/" + c)) before[vdc_root + "/" + c + "/" + k] = v;
  // Roots are not part of a save: 2 of the 20 places.
  ASSERT_EQ(hostile_entries(before), made * 18 / 20);

  LogCapture log;
  ASSERT_EQ(startcfg_cp_compressed_cfg_to_flash(0, 0), 0u) << log.text();
  EXPECT_TRUE(exists(kSlot + "/boot/.hidden")) << "boot is copied with its dot names";
  EXPECT_TRUE(exists(kSlot + "/vdc_2/boot/..x"));
  ASSERT_EQ(startcfg_restore_cfg_to_ramfs(0, 0), 0u) << log.text();
  Tree after;
  for (const std::string& vdc_root : {kStaging, kStaging + "/vdc_2"})
    for (const char* c : kCategories)
      for (const auto& [k, v] : snapshot(vdc_root + "/" + c)) after[vdc_root + "/" + c + "/" + k] = v;
  EXPECT_EQ(differences(before, after), "");
}

TEST_F(HostileNames, SlotTreeZipAndUnzipKeepEveryName) {
  const std::size_t made = plant_trees(kSlot);
  const Tree before = snapshot(kSlot);
  ASSERT_EQ(hostile_entries(before), made);

  LogCapture log;
  ASSERT_EQ(startcfg_zip(0, "/tmp/slot-1.tgz", 1), 0u) << log.text();
  ASSERT_EQ(startcfg_zip(0, "/tmp/slot-2.tgz", 2), 0u) << log.text();
  empty_dir(kSlot);
  ASSERT_EQ(startcfg_unzip(0, "/tmp/slot-1.tgz", 1), 0u) << log.text();
  EXPECT_EQ(differences(before, snapshot(kSlot)), "") << "VDC 1, its vdc_2 tree included";
  empty_dir(kSlot + "/vdc_2");
  ASSERT_EQ(startcfg_unzip(0, "/tmp/slot-2.tgz", 2), 0u) << log.text();
  EXPECT_EQ(differences(before, snapshot(kSlot)), "") << "VDC 2";
}

TEST_F(HostileNames, StagingTreeZipAndUnzipKeepEveryName) {
  const std::size_t made = plant_trees(kStaging);
  const Tree before = snapshot(kStaging);
  ASSERT_EQ(hostile_entries(before), made);

  LogCapture log;
  ASSERT_EQ(startcfg_zip_ramfs("/tmp/staging-1.tgz", 1), 0u) << log.text();
  ASSERT_EQ(startcfg_zip_ramfs("/tmp/staging-2.tgz", 2), 0u) << log.text();
  ASSERT_EQ(startcfg_zip_ramfs("/tmp/staging-0.tgz", 0), 0u) << log.text();
  empty_dir(kStaging, "vdc_2");
  ASSERT_EQ(startcfg_unzip_into_ramfs("/tmp/staging-1.tgz", 1), 0u) << log.text();
  EXPECT_EQ(differences(before, snapshot(kStaging)), "") << "VDC 1 without vdc_2";
  empty_dir(kStaging + "/vdc_2");
  ASSERT_EQ(startcfg_unzip_into_ramfs("/tmp/staging-2.tgz", 2), 0u) << log.text();
  EXPECT_EQ(differences(before, snapshot(kStaging)), "") << "VDC 2";
  empty_dir(kStaging);
  ASSERT_EQ(startcfg_unzip_into_ramfs("/tmp/staging-0.tgz", 0), 0u) << log.text();
  EXPECT_EQ(differences(before, snapshot(kStaging)), "") << "the whole staging area";
}

TEST_F(HostileNames, LinuxFilesKeepEveryName) {
  // Each VDC's own system files lie below its root: "/" and "/vdc_2/".
  ASSERT_EQ(shell("mkdir -p /etc/hostile /vdc_2/etc/hostile"), 0);
  const std::size_t made = plant("/etc/hostile") + plant("/vdc_2/etc/hostile");
  std::vector<std::string> relative, absolute;
  for (const std::string& n : hostile_names()) relative.push_back("etc/hostile/" + n);
  relative.push_back("etc/hostile/" + std::string(kSubdir));
  for (const std::string& r : relative) absolute.push_back("/" + r);
  std::vector<const char*> rel_list, abs_list;
  for (const std::string& r : relative) rel_list.push_back(r.c_str());
  for (const std::string& a : absolute) abs_list.push_back(a.c_str());
  rel_list.push_back(nullptr);
  abs_list.push_back(nullptr);
  const auto both = [] {
    Tree t;
    for (const std::string dir : {"/etc/hostile", "/vdc_2/etc/hostile"})
      for (const auto& [k, v] : snapshot(dir)) t[dir + "/" + k] = v;
    return t;
  };
  const Tree before = both();
  ASSERT_EQ(hostile_entries(before), made);

  LogCapture log;
  ASSERT_EQ(startcfg_ramfs_lnx_add(rel_list.data(), 0), 0u) << log.text();
  EXPECT_FALSE(contains(log.text(), "not present")) << log.text();
  empty_dir("/etc/hostile");
  empty_dir("/vdc_2/etc/hostile");
  ASSERT_EQ(startcfg_ramfs_lnx_restore(0), 0u) << log.text();
  EXPECT_EQ(differences(before, both()), "") << "staging";

  ASSERT_EQ(chdir(g_start_dir.c_str()), 0);
  ASSERT_EQ(startcfg_lnx_add(0, abs_list.data(), 2), 0u) << log.text();
  EXPECT_FALSE(contains(log.text(), "not present")) << log.text();
  empty_dir("/etc/hostile");
  ASSERT_EQ(startcfg_lnx_restore(0, 2), 0u) << log.text();
  EXPECT_EQ(differences(before, both()), "") << "slot";
}

// A relative list entry is taken from the working directory; from / it
// comes back to the same place, and one that begins with '-' stays a name.
TEST_F(HostileNames, RelativeOptionLikeLinuxFiles) {
  ASSERT_EQ(chdir("/"), 0);
  std::vector<std::string> names;
  for (const std::string& n : hostile_names())
    if (n[0] == '-' || n == "x.sh") names.push_back(n);
  ASSERT_EQ(names.size(), 5u);
  std::vector<const char*> list;
  for (const std::string& n : names) {
    write_file("/" + n, content_of(n));
    list.push_back(n.c_str());
  }
  list.push_back(nullptr);

  LogCapture log;
  ASSERT_EQ(startcfg_lnx_add(0, list.data(), 1), 0u) << log.text();
  for (const std::string& n : names) ASSERT_EQ(unlink(("/" + n).c_str()), 0) << n;
  ASSERT_EQ(startcfg_lnx_restore(0, 1), 0u) << log.text();
  for (const std::string& n : names) EXPECT_EQ(read_file("/" + n), content_of(n)) << n;
}

// Paths of 4000 characters (NAME_MAX is 255, so through nested
// directories): an archive path works; a list entry works where the call
// takes the path as given and is skipped, with nothing made, where the
// VDC's root must be put before it in a 512-byte buffer.
TEST_F(HostileNames, FourThousandCharacterPaths) {
  std::string dir = "/tmp/long";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  while (dir.size() + 201 + 12 <= 4000) {
    dir += "/" + std::string(200, 'd');
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  }
  const std::string archive = dir + "/" + std::string(4000 - dir.size() - 1 - 4, 'a') + ".tgz";
  ASSERT_EQ(archive.size(), 4000u);
  write_file(kSlot + "/vdc_2/bin/b2", "two");
  write_file(kStaging + "/vdc_2/bin/s2", "staged");

  LogCapture log;
  ASSERT_EQ(startcfg_zip(0, archive.c_str(), 2), 0u) << log.text();
  ASSERT_EQ(unlink((kSlot + "/vdc_2/bin/b2").c_str()), 0);
  ASSERT_EQ(startcfg_unzip(0, archive.c_str(), 2), 0u) << log.text();
  EXPECT_EQ(read_file(kSlot + "/vdc_2/bin/b2"), "two");
  ASSERT_EQ(unlink(archive.c_str()), 0);
  ASSERT_EQ(startcfg_zip_ramfs(archive.c_str(), 2), 0u) << log.text();
  ASSERT_EQ(unlink((kStaging + "/vdc_2/bin/s2").c_str()), 0);
  ASSERT_EQ(startcfg_unzip_into_ramfs(archive.c_str(), 2), 0u) << log.text();
  EXPECT_EQ(read_file(kStaging + "/vdc_2/bin/s2"), "staged");
  // Below a directory that does not exist: a clean failure, nothing made.
  const std::string nowhere = "/tmp/nowhere" + archive.substr(9);
  ASSERT_EQ(nowhere.size(), 4003u);
  EXPECT_EQ(startcfg_zip(0, nowhere.c_str(), 2), STARTCFG_ERR_CMD);
  EXPECT_EQ(startcfg_zip_ramfs(nowhere.c_str(), 2), STARTCFG_ERR_CMD);
  EXPECT_FALSE(exists("/tmp/nowhere"));

  const std::string file = dir + "/" + std::string(4000 - dir.size() - 1, 'f');
  ASSERT_EQ(file.size(), 4000u);
  write_file(file, content_of("-rf"));
  const char* abs_list[] = {file.c_str(), nullptr};
  ASSERT_EQ(startcfg_lnx_add(0, abs_list, 1), 0u) << log.text();
  ASSERT_EQ(unlink(file.c_str()), 0);
  ASSERT_EQ(startcfg_lnx_restore(0, 1), 0u) << log.text();
  EXPECT_EQ(read_file(file), content_of("-rf"));

  // Cut to the buffer, the entry would name this decoy.
  const std::string rel = file.substr(1);
  const std::string decoy = file.substr(0, 511);
  write_file(decoy, "decoy");
  const char* rel_list[] = {rel.c_str(), nullptr};
  log.clear();
  const Tree staging = snapshot(kStaging);
  EXPECT_EQ(startcfg_ramfs_lnx_add(rel_list, 1), 0u);
  EXPECT_TRUE(contains(log.text(), "warning: file:/tmp/long/")) << log.text();
  EXPECT_FALSE(contains(log.text(), "Executing")) << "nothing runs for a path that does not fit";
  EXPECT_EQ(differences(staging, snapshot(kStaging)), "");
}

// "host:cfg.tgz" is a local file, never a remote host's: tar without
// --force-local would try to reach "host" and fail.  A relative archive
// lies in the tree where tar runs.
TEST_F(HostileNames, ColonArchiveNameIsLocal) {
  ASSERT_EQ(shell("mkdir -p /var/tmp/work && echo marker > /var/tmp/work/marker"), 0);
  write_file(kSlot + "/vdc_2/bin/b2", "two");
  write_file(kStaging + "/vdc_2/bin/s2", "staged");
  const Tree work = snapshot("/var/tmp/work");
  ASSERT_EQ(chdir("/var/tmp/work"), 0);

  LogCapture log;
  ASSERT_EQ(startcfg_zip(0, "host:cfg.tgz", 2), 0u) << log.text();
  EXPECT_EQ(capture("tar tzf " + kSlot + "/vdc_2/host:cfg.tgz --force-local | grep b2"), "bin/b2\n");
  ASSERT_EQ(startcfg_zip_ramfs("host:cfg.tgz", 2), 0u) << log.text();
  EXPECT_EQ(capture("tar tzf " + kStaging + "/vdc_2/host:cfg.tgz --force-local | grep s2"), "bin/s2\n");
  EXPECT_EQ(differences(work, snapshot("/var/tmp/work")), "");

  // The unpacking calls check the archive from the working directory, and
  // tar reads it in the tree: run from the tree, both find it.
  ASSERT_EQ(unlink((kSlot + "/vdc_2/bin/b2").c_str()), 0);
  ASSERT_EQ(chdir((kSlot + "/vdc_2").c_str()), 0);
  ASSERT_EQ(startcfg_unzip(0, "host:cfg.tgz", 2), 0u) << log.text();
  EXPECT_EQ(read_file(kSlot + "/vdc_2/bin/b2"), "two");
  ASSERT_EQ(unlink((kStaging + "/vdc_2/bin/s2").c_str()), 0);
  ASSERT_EQ(chdir((kStaging + "/vdc_2").c_str()), 0);
  ASSERT_EQ(startcfg_unzip_into_ramfs("host:cfg.tgz", 2), 0u) << log.text();
  EXPECT_EQ(read_file(kStaging + "/vdc_2/bin/s2"), "staged");
}

// Every archive call on VDCs that do not exist and on a tree that is gone,
// from a working directory that holds a marker file.
struct ArchiveCall {
  const char* name;
  std::function<uint32_t(uint16_t)> call;
  uint32_t at_vdc0;       // its answer for VDC 0
  const char* vdc0_log;   // a line it then logs, or null
  uint32_t tree_missing;  // its answer for VDC 2 with the tree removed
  std::string tree;       // the tree removed
  const char* out;        // the archive it writes, or null
  bool enters_tree;       // it runs tar in the tree, so a missing one fails its cd
};

const char* kSlotList[] = {"/etc/hostile-file", nullptr};
const char* kStagingList[] = {"etc/hostile-file", nullptr};

std::vector<ArchiveCall> archive_calls() {
  const std::string slot2 = kSlot + "/vdc_2", staging2 = kStaging + "/vdc_2";
  return {
      {"startcfg_zip", [](uint16_t v) { return startcfg_zip(0, "/tmp/out.tgz", v); }, STARTCFG_ERR_CMD,
       "cd: /mnt/cfg/0/vdc_0: No such file or directory\n"
       "command:(umask 022; cd /mnt/cfg/0/vdc_0; tar cvzf /tmp/out.tgz *) failed with return code:1\n",
       STARTCFG_ERR_CMD, slot2, "/tmp/out.tgz", true},
      {"startcfg_unzip", [](uint16_t v) { return startcfg_unzip(0, "/tmp/in.tgz", v); }, STARTCFG_ERR_CMD,
       "cd: /mnt/cfg/0/vdc_0: No such file or directory\n"
       "command:(cd /mnt/cfg/0/vdc_0; tar xvzf /tmp/in.tgz) failed with return code:1\n",
       STARTCFG_ERR_CMD, slot2, nullptr, true},
      {"startcfg_zip_ramfs", [](uint16_t v) { return startcfg_zip_ramfs("/tmp/out.tgz", v); }, 0u, nullptr,
       STARTCFG_ERR_CMD, staging2, "/tmp/out.tgz", true},
      {"startcfg_unzip_into_ramfs", [](uint16_t v) { return startcfg_unzip_into_ramfs("/tmp/in.tgz", v); }, 0u, nullptr,
       STARTCFG_ERR_CMD, staging2, nullptr, true},
      {"startcfg_lnx_add", [](uint16_t v) { return startcfg_lnx_add(0, kSlotList, v); }, STARTCFG_ERR_CMD, nullptr,
       STARTCFG_ERR_CMD, slot2, nullptr, false},
      {"startcfg_lnx_restore", [](uint16_t v) { return startcfg_lnx_restore(0, v); }, kEnoent,
       "file:/mnt/cfg/0/vdc_0/linux/linux_files.tar not present\n", kEnoent, slot2, nullptr, false},
      {"startcfg_ramfs_lnx_add", [](uint16_t v) { return startcfg_ramfs_lnx_add(kStagingList, v); }, 0u, nullptr,
       STARTCFG_ERR_CMD, staging2, nullptr, false},
      {"startcfg_ramfs_lnx_restore", [](uint16_t v) { return startcfg_ramfs_lnx_restore(v); }, 0u, nullptr, kEnoent,
       staging2, nullptr, false},
  };
}

TEST_F(HostileNames, ArchiveCallsOnTreesThatDoNotExist) {
  const std::string work = "/var/tmp/work";
  ASSERT_EQ(shell("mkdir -p " + work + " && echo marker > " + work +
                  "/marker && "
                  "mkdir -p /tmp/in.d /vdc_2/etc && echo in > /tmp/in.d/unzipped && "
                  "tar czf /tmp/in.tgz -C /tmp/in.d unzipped && "
                  "echo hostile > /etc/hostile-file && echo hostile > /vdc_2/etc/hostile-file"),
            0);
  const Tree beside = snapshot(work);
  const auto archived_marker = [] {
    return capture("find /tmp /mnt/cfg " + kStaging +
                   " -type f \\( -name '*.tar' -o -name '*.tgz' -o -name '*.tar.gz' \\) -exec tar tf {} \\; "
                   "2>/dev/null | grep marker");
  };
  struct Case {
    const char* what;
    uint16_t vdc;
  };
  std::size_t rows = 0;
  for (const ArchiveCall& c : archive_calls()) {
    for (const Case& k : {Case{"vdc 0", 0}, Case{"vdc 3", 3}, Case{"vdc 65535", 65535}, Case{"missing tree", 2}}) {
      SCOPED_TRACE(std::string(c.name) + ", " + k.what);
      init_trees();
      ASSERT_EQ(shell("rm -f /tmp/out.tgz && echo b > " + kSlot + "/bin/b && echo s > " + kStaging + "/bin/s"), 0);
      // A restore of every VDC has something to unpack.
      if (std::strcmp(c.name, "startcfg_ramfs_lnx_restore") == 0) {
        ASSERT_EQ(startcfg_ramfs_lnx_add(kStagingList, 0), 0u);
      }
      if (k.vdc == 2) {
        ASSERT_EQ(shell("rm -rf '" + c.tree + "'"), 0);
      }
      ASSERT_EQ(chdir(work.c_str()), 0);

      LogCapture log;
      const uint32_t st = c.call(k.vdc);
      const uint32_t want = k.vdc == 0 ? c.at_vdc0 : k.vdc == 2 ? c.tree_missing : kEinval;
      EXPECT_EQ(st, want) << log.text();
      if (k.vdc == 0 && c.vdc0_log != nullptr) {
        EXPECT_TRUE(contains(log.text(), c.vdc0_log)) << log.text();
      }
      if (k.vdc == 3 || k.vdc == 65535) {
        EXPECT_TRUE(contains(log.text(), " is above the highest vdc 2\n")) << log.text();
      }
      if (k.vdc == 2 && c.enters_tree) {
        EXPECT_TRUE(contains(log.text(), "cd: " + c.tree + ": No such file or directory\n")) << log.text();
      }
      EXPECT_EQ(differences(beside, snapshot(work)), "") << "nothing lands beside the marker";
      EXPECT_EQ(archived_marker(), "");
      if (c.out != nullptr) {
        EXPECT_EQ(exists(c.out), st == 0) << "the archive is written only by a call that succeeds";
      }
      for (const char* p : {"/mnt/cfg/0/vdc_0", "/mnt/cfg/0/vdc_3", "/var/sysmgr/startup-cfg/vdc_0",
                            "/var/sysmgr/startup-cfg/vdc_3", "/vdc_0", "/vdc_3", "/vdc_65535"})
        EXPECT_FALSE(exists(p)) << p;
      ++rows;
    }
  }
  EXPECT_EQ(rows, 32u);
}

// Runs `call` in a child process and answers its status; nothing when it has
// not answered within 60 seconds (a call blocked on a FIFO would hang the
// suite), the child then killed.  The bound only ends a hang: a call that
// does not block answers in far less, however loaded the machine.
std::optional<uint32_t> within_deadline(const std::function<uint32_t()>& call) {
  int p[2];
  if (pipe(p) != 0) return std::nullopt;
  const pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    const uint32_t st = call();
    _exit(write(p[1], &st, sizeof st) == sizeof st ? 0 : 1);
  }
  close(p[1]);
  pollfd fd{p[0], POLLIN, 0};
  uint32_t st = 0;
  const bool answered = pid > 0 && poll(&fd, 1, 60000) == 1 && read(p[0], &st, sizeof st) == sizeof st;
  if (pid > 0 && !answered) kill(pid, SIGKILL);
  if (pid > 0) waitpid(pid, nullptr, 0);
  close(p[0]);
  if (!answered) return std::nullopt;
  return st;
}

// What is planted at a fixed path, and how a lock answers it.
enum class Plant { Fifo, FifoWithReader, HardLink, SymLink, DanglingLink, Directory };
struct Planted {
  const char* what;
  Plant plant;
  int lock_errno;
};
const Planted kPlants[] = {
    {"a FIFO", Plant::Fifo, ENXIO},
    {"a FIFO someone reads", Plant::FifoWithReader, EINVAL},
    {"a hard link", Plant::HardLink, EMLINK},
    {"a symbolic link", Plant::SymLink, ELOOP},
    {"a dangling symbolic link", Plant::DanglingLink, ELOOP},
    {"a directory", Plant::Directory, EISDIR},
};

// The fixed paths and a call that opens each.  A hard link must lie on its
// target's file system: /tmp is one of its own, so the target of a /tmp
// name lies in a directory of its own there.
struct FixedPath {
  const char* path;
  const char* target;
  const char* call_name;
  uint32_t (*call)();
  bool lock;
};
const FixedPath kFixedPaths[] = {
    {"/tmp/tar_exclude_file", "/tmp/victim.d/victim", "startcfg_zip_ramfs(vdc 1)",
     [] { return startcfg_zip_ramfs("/tmp/z.tgz", 1); }, false},
    {"/tmp/sysmgr_startcfg_flash.lock", "/tmp/victim.d/victim", "startcfg_flash_files_lock", startcfg_flash_files_lock,
     true},
    {"/velt/etc/sysmgr.lock", "/etc/victim", "startcfg_linux_files_lock(1)",
     [] { return startcfg_linux_files_lock(1); }, true},
    {"/vdc_2/velt/etc/sysmgr.lock", "/etc/victim", "startcfg_linux_files_lock(2)",
     [] { return startcfg_linux_files_lock(2); }, true},
    {"/vdc_2/velt/etc/sysmgr.lock", "/etc/victim", "startcfg_linux_files_lock_blocking(0)",
     [] { return startcfg_linux_files_lock_blocking(0); }, true},
};

TEST_F(HostileNames, PlantedEntriesAtFixedPaths) {
  ASSERT_EQ(STARTCFG_LCK_PATH_VDC(1), std::string("/velt/etc/sysmgr.lock"));
  ASSERT_EQ(STARTCFG_LCK_PATH_VDC(2), std::string("/vdc_2/velt/etc/sysmgr.lock"));
  write_file(kStaging + "/bin/b1", "one");
  write_file(kStaging + "/vdc_2/bin/b2", "two");
  const std::string victim = "victim: must stay as it is\n";
  std::size_t rows = 0;
  for (const FixedPath& f : kFixedPaths) {
    for (const Planted& p : kPlants) {
      SCOPED_TRACE(std::string(f.call_name) + " with " + p.what + " at " + f.path);
      std::string clear = "rm -rf /tmp/victim.d /etc/victim /tmp/z.tgz";
      for (const FixedPath& g : kFixedPaths) clear += std::string(" ") + g.path;
      ASSERT_EQ(shell(clear), 0);
      ASSERT_EQ(mkdir("/tmp/victim.d", 0755), 0);
      if (p.plant != Plant::DanglingLink) write_file(f.target, victim);
      ASSERT_EQ(chmod(f.target, 0640) == 0, p.plant != Plant::DanglingLink);
      int reader = -1;
      switch (p.plant) {
        case Plant::Fifo:
        case Plant::FifoWithReader:
          ASSERT_EQ(mkfifo(f.path, 0666), 0);
          if (p.plant == Plant::FifoWithReader) {
            ASSERT_GE(reader = open(f.path, O_RDONLY | O_NONBLOCK), 0);
          }
          break;
        case Plant::HardLink:
          ASSERT_EQ(link(f.target, f.path), 0);
          break;
        case Plant::SymLink:
        case Plant::DanglingLink:
          ASSERT_EQ(symlink(f.target, f.path), 0);
          break;
        case Plant::Directory:
          ASSERT_EQ(mkdir(f.path, 0755), 0);
          break;
      }
      struct stat planted;
      ASSERT_EQ(lstat(f.path, &planted), 0);

      const std::optional<uint32_t> st = within_deadline(f.call);
      ASSERT_TRUE(st.has_value()) << "the call hangs";
      if (f.lock) {
        EXPECT_EQ(*st, STARTCFG_ERR_SYS_FROM_ERRNO(p.lock_errno));
        struct stat now;
        EXPECT_EQ(lstat(f.path, &now), 0);
        EXPECT_EQ(now.st_mode, planted.st_mode) << "the planted entry stays";
      } else if (p.plant == Plant::Directory) {
        EXPECT_EQ(*st, STARTCFG_ERR_OPEN);
      } else {
        EXPECT_EQ(*st, 0u);
        struct stat now;
        ASSERT_EQ(lstat(f.path, &now), 0);
        EXPECT_TRUE(S_ISREG(now.st_mode) && now.st_nlink == 1) << "the planted entry is replaced";
        if (S_ISREG(now.st_mode)) {  // reading a FIFO left there would block
          EXPECT_EQ(read_file(f.path), "vdc_2\n");
        }
        EXPECT_EQ(capture("tar tzf /tmp/z.tgz | grep -c b1"), "1\n");
        EXPECT_EQ(capture("tar tzf /tmp/z.tgz | grep -c vdc_2"), "0\n");
      }
      if (p.plant == Plant::DanglingLink) {
        EXPECT_FALSE(exists(f.target)) << "nothing is created through a link";
      } else {
        EXPECT_EQ(read_file(f.target), victim) << "nothing is written through it";
        struct stat t;
        ASSERT_EQ(stat(f.target, &t), 0);
        EXPECT_EQ(t.st_mode & 07777, 0640u);
      }
      if (reader >= 0) {
        char c;
        EXPECT_LE(read(reader, &c, 1), 0) << "nothing is written into the FIFO";
        close(reader);
      }
      ++rows;
    }
  }
  EXPECT_EQ(rows, 30u);
}

}  // namespace
