// SPDX-License-Identifier: LGPL-2.1-or-later
// One step of the crash sweeps, run in a simulated switch whose slots
// persist between runs (--state):
//   setup DIR         two VDCs, configuration A saved into slot 0, B into
//                     slot 1; C staged and its staging tree kept in
//                     DIR/staged; the table of every entry of A, B, C and D
//                     (the one boot_check saves) in DIR/NAME.files: each
//                     file's content names its configuration, so that the
//                     tables tell which save a file came from; a digest of
//                     what each slot then stores in DIR/slots.set-up
//   save DIR [LOG]    the staging tree of C put back with no command and no
//                     flush, then saved into the next slot
//   save_more DIR [LOG]
//                     as save, with C grown first by 50 new boot files and
//                     300 kB of bin that does not compress: a save that
//                     needs new inodes and room
//   mirror DIR [LOG]  the current slot mirrored onto the other
//   mirror_older DIR [LOG]
//                     the other slot mirrored onto the current one
//   damage DIR        on the set-up switch: slot 1's last archive cut short,
//                     so that the current slot fails verification and slot 0
//                     is sound
//   guarded_save DIR [LOG]
//                     the staging tree of C put back as for "save", then the
//                     guarded save, which unlabels slot 0 and saves into it
//   guarded_repair DIR [LOG]
//                     the same on the damaged switch, where the guarded save
//                     first mirrors slot 0 onto slot 1
//   fallback_load DIR [LOG]
//                     on the damaged switch: the start-up load, which falls
//                     back to slot 0 and makes it current
//   write_erase_binary DIR [LOG]
//                     the bin write erase of every VDC in both slots, which
//                     brings each tree's record up to date
//   trial_save DIR [LOG]
//                     the staging tree of C put back as for "guarded_save",
//                     then the guarded save on trial: slot 0 unlabelled, C
//                     saved into it and made current on trial, B in slot 1
//                     the configuration to go back to
//   trial_boot DIR [LOG]
//                     on the switch a trial save left: the start-up load,
//                     which records on flash that the trial boot began and
//                     loads C from slot 0
//   confirm DIR [LOG] on the switch a trial boot left: the confirm, which
//                     removes slot 0's trial file, C staying current
//   go_back DIR [LOG] on the switch a trial boot left: the start-up load,
//                     which finds the trial boot begun and never confirmed,
//                     makes slot 1 (B) current again and loads it
//   check DIR         verifies and loads the current slot; prints "NAME in
//                     slot N" and fails unless that is one whole
//                     configuration; changes no slot
//   boot_check DIR [LOG]
//                     what the switch does after a cut: each slot judged by
//                     startcfg_slot_verify (a slot judged sound and not
//                     current loaded too: it must be one whole
//                     configuration); the start-up load; a guarded save of
//                     D; the start-up load again.  Prints what the first
//                     load got ("NAME in slot N", ", falling back from slot
//                     M" when it did, ", going back from slot M" when it
//                     left a trial whose boot had begun, ", on trial" when
//                     it was the trial boot of the slot it loaded, "damaged"
//                     when it answered STARTCFG_ERR_DAMAGED, "nothing" for
//                     a first boot) and a line "slots: V0 V1" of the
//                     verdicts before it (sound, damaged, unlabelled); fails
//                     when a load brings back anything but one whole
//                     configuration, when a trial stands after the first
//                     load but for the one whose boot it began, or after the
//                     save, when the save fails or writes the slot loaded,
//                     when no slot holds the first load's configuration
//                     whole after the save, or when the second load is not
//                     D from the slot saved
// NAME is A, B, C or D, or, for what the bin write erase leaves, "A without
// vdc 1's bin" or "A without bin" (every VDC's).  The switch may be killed
// at any command, flush or change of the operations, which alone run
// library calls between setup and the check; LOG receives the library's
// log.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../support/seeded_noise.h"
#include "startup_config.h"

namespace {

const std::string kStaging = "/var/sysmgr/startup-cfg";
const std::string kSlots[] = {"/mnt/cfg/0", "/mnt/cfg/1"};
const char* const kCategories[] = {"log", "bin", "linux", "boot", "ascii", "debug", "licenses", "no-erase", "dme"};
const char* const kNames[] = {"A", "B", "C", "D"};

[[noreturn]] void die(const std::string& what, uint32_t st = 0) {
  std::fprintf(stderr, "crash_harness: %s (0x%08X)\n", what.c_str(), st);
  std::exit(2);
}

void check(uint32_t st, const char* what) {
  if (st != 0) die(what, st);
}

void write(const std::string& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::string fnv(const std::string& bytes) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

// Every entry of a tree by its path ("2 bin/common"): its mode and, for a
// file, a digest of its content.  Labels and the trial file, which say
// which slot is current and how, not what it holds, and at a VDC 1 root
// the other VDCs' trees, are left out.
using Manifest = std::map<std::string, std::string>;

void list_dir(const std::string& root, const std::string& rel, const std::string& vdc, Manifest& m) {
  DIR* d = opendir((root + "/" + rel).c_str());
  if (d == nullptr) return;
  std::vector<std::string> names;
  while (const dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n == "." || n == ".." || n == "cfglabel.sysmgr" || n == STARTCFG_TRIAL_FILE ||
        (rel.empty() && n.rfind("vdc_", 0) == 0))
      continue;
    names.push_back(n);
  }
  closedir(d);
  for (const auto& n : names) {
    const std::string p = rel.empty() ? n : rel + "/" + n;
    struct stat st;
    if (lstat((root + "/" + p).c_str(), &st) != 0) continue;
    std::string value = std::to_string(st.st_mode);
    if (S_ISDIR(st.st_mode)) {
      list_dir(root, p, vdc, m);
    } else if (S_ISLNK(st.st_mode)) {
      char target[4096];
      const ssize_t len = readlink((root + "/" + p).c_str(), target, sizeof target);
      value += " -> " + std::string(target, len > 0 ? static_cast<std::size_t>(len) : 0);
    } else {
      value += " " + fnv(read(root + "/" + p));
    }
    m[vdc + " " + p] = value;
  }
}

// Of staging, or of a slot's trees as they lie on flash.
Manifest manifest(const std::string& root = kStaging) {
  Manifest m;
  list_dir(root, "", "1", m);
  list_dir(root + "/vdc_2", "", "2", m);
  return m;
}

// A slot's stored bytes, labels left out.
std::string slot_digest(int32_t slot) {
  std::string all;
  for (const auto& [path, value] : manifest(kSlots[slot])) all += path + " " + value + "\n";
  return fnv(all);
}

void write_table(const std::string& path, const Manifest& m) {
  std::string text;
  for (const auto& [entry, value] : m) text += entry + "\t" + value + "\n";
  write(path, text);
}

Manifest read_table(const std::string& path) {
  Manifest m;
  std::istringstream in(read(path));
  std::string line;
  while (std::getline(in, line)) {
    const auto tab = line.find('\t');
    if (tab != std::string::npos) m[line.substr(0, tab)] = line.substr(tab + 1);
  }
  if (m.empty()) die("no table in " + path);
  return m;
}

// A configuration the switch may hold: one save's, whole, or as the bin
// write erase leaves it (its bin files gone in some VDCs).
struct Configuration {
  std::string name;
  std::string save;
  Manifest entries;
};

std::vector<Configuration> configurations(const std::string& dir) {
  std::vector<Configuration> all;
  for (const char* name : kNames) {
    const Manifest whole = read_table(dir + "/" + name + ".files");
    all.push_back({name, name, whole});
    const std::pair<const char*, std::vector<std::string>> erased[] = {
        {" without vdc 1's bin", {"1"}}, {" without vdc 2's bin", {"2"}}, {" without bin", {"1", "2"}}};
    for (const auto& [suffix, vdcs] : erased) {
      Manifest m = whole;
      for (const auto& vdc : vdcs)
        std::erase_if(m, [&](const auto& e) { return e.first.rfind(vdc + " bin/", 0) == 0; });
      all.push_back({std::string(name) + suffix, name, m});
    }
  }
  return all;
}

// The configuration staging holds exactly, or "".
std::string identify(const std::vector<Configuration>& all, const Manifest& m = manifest()) {
  for (const auto& c : all)
    if (c.entries == m) return c.name;
  return "";
}

// What staging holds instead: its files by the save they came from.
std::string describe(const std::vector<Configuration>& all, const Manifest& m = manifest()) {
  std::map<std::string, int> of;
  std::string strays;
  for (const auto& [entry, value] : m) {
    if (S_ISDIR(std::stoul(value))) continue;
    std::string from;
    for (const auto& c : all) {
      if (c.name != c.save) continue;
      const auto it = c.entries.find(entry);
      if (it != c.entries.end() && it->second == value) from += (from.empty() ? "" : "/") + c.save;
    }
    if (from.empty()) strays += (strays.empty() ? "" : ", ") + entry;
    ++of[from.empty() ? "no save" : from];
  }
  std::string text;
  for (const auto& [save, n] : of) text += (text.empty() ? "" : ", ") + std::to_string(n) + " files of " + save;
  if (!strays.empty()) text += " (" + strays + ")";
  return "a mixture: " + (text.empty() ? std::string("no file") : text);
}

// A configuration in every category of both VDCs; `tag` makes each differ.
void fill(const std::string& tag) {
  check(startcfg_clear_ramfs_cfg(0), "clear");
  for (const std::string& root : {kStaging, kStaging + "/vdc_2"}) {
    for (const char* c : kCategories) {
      write(root + "/" + c + "/" + tag + ".cfg", std::string(c) + " of " + tag + "\n");
      write(root + "/" + c + "/common", std::string(3000, tag[0]));
    }
    write(root + "/ascii/srg.sro", "7.0(" + tag + ")\n");
    write(root + "/cfglabel.sysmgr", "");
  }
  write(kStaging + "/dme/shmetafiles.hash", tag);
}

void save(const std::string& dir, const std::string& name) {
  fill(name);
  write_table(dir + "/" + name + ".files", manifest());
  check(startcfg_cp_compressed_cfg_to_flash(startcfg_nextcfg_get(1), 0), "save");
}

// Directories and files with their modes, nothing else.
void copy_tree(const std::string& from, const std::string& to) {
  DIR* d = opendir(from.c_str());
  if (d == nullptr) die("cannot read " + from);
  while (const dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    struct stat st;
    if (lstat((from + "/" + n).c_str(), &st) != 0) die("cannot stat " + from + "/" + n);
    const std::string dest = to + "/" + n;
    if (S_ISDIR(st.st_mode)) {
      if (mkdir(dest.c_str(), 0700) != 0 && errno != EEXIST) die("cannot make " + dest);
      copy_tree(from + "/" + n, dest);
    } else {
      write(dest, read(from + "/" + n));
    }
    if (chmod(dest.c_str(), st.st_mode & 07777) != 0) die("cannot chmod " + dest);
  }
  closedir(d);
}

// The staging tree of C, as set up, put back with no command and no flush.
void stage_c(const std::string& dir) {
  copy_tree(dir + "/staged", kStaging);
  if (manifest() != read_table(dir + "/C.files")) die("the staged C differs from the one set up");
}

// Staging filled with `name`, the running version made its own: the save
// records the running version as each VDC's srg.sro, and /velt/etc is no
// slot, so what is saved is the configuration exactly.
void stage_for_guarded_save(const std::string& dir, const std::string& name) {
  if (name == "C")
    stage_c(dir);
  else
    fill(name);
  if (manifest() != read_table(dir + "/" + name + ".files")) die("the staged " + name + " differs from its table");
  write("/velt/etc/srg.sro", read(kStaging + "/ascii/srg.sro"));
}

void log_to(int argc, char** argv) {
  if (argc < 4) return;
  std::FILE* log = std::fopen(argv[3], "w");
  if (log == nullptr) die(std::string("cannot write ") + argv[3]);
  startcfg_logfile_set(log);
}

// Each slot as verification judges it, before anything else touches it.
// A slot judged sound must be one whole configuration: the current one the
// start-up load then brings back and identifies, the other one is loaded
// here, unless it holds the very bytes the setup's save left in it.
std::string judge_slots(const std::string& dir, const std::vector<Configuration>& all) {
  const int32_t current = startcfg_currcfg_get(1);
  const std::string as_set_up = read(dir + "/slots.set-up");
  std::string line = "slots:";
  for (int32_t s = 0; s < 2; ++s) {
    uint32_t holds = 0;
    const uint32_t v = startcfg_slot_report(static_cast<uint32_t>(s), 0, &holds, nullptr, nullptr);
    if (v != 0 && v != STARTCFG_ERR_DAMAGED) die("verification of slot " + std::to_string(s), v);
    line += v == 0 ? " sound" : holds == STARTCFG_SLOT_NO_LABEL ? " unlabelled" : " damaged";
    if (v != 0 || s == current || as_set_up.find(slot_digest(s) + "\n") != std::string::npos) continue;
    check(startcfg_restore_cfg_to_ramfs(static_cast<uint32_t>(s), 0), "load of a slot judged sound");
    if (identify(all).empty())
      die("slot " + std::to_string(s) + " is judged sound, and a load brings back " + describe(all));
  }
  return line;
}

// The trial the load found (`before`, of the slot then current) as the
// first line tells it, once the trial left after the load is checked: only
// a trial boot leaves one, its boot begun, in the slot it loaded.
std::string trial_outcome(uint32_t before, int32_t current, int32_t loaded) {
  uint32_t after = STARTCFG_TRIAL_NONE;
  const int32_t on_trial = startcfg_trial_state_get(&after);
  const bool trial_boot = before == STARTCFG_TRIAL_SAVED && loaded == current;
  if (trial_boot && (on_trial != loaded || after != STARTCFG_TRIAL_BOOT_BEGUN))
    die("the trial boot of slot " + std::to_string(loaded) + " left it in trial state " + std::to_string(after) +
        " (slot " + std::to_string(on_trial) + ")");
  if (!trial_boot && on_trial >= 0)
    die("slot " + std::to_string(on_trial) + " is on trial after a load that was not its trial boot");
  std::string text;
  if (loaded != current)
    text = (before == STARTCFG_TRIAL_BOOT_BEGUN ? ", going back from slot " : ", falling back from slot ") +
           std::to_string(current);
  return trial_boot ? text + ", on trial" : text;
}

int boot_check(const std::string& dir) {
  const auto all = configurations(dir);
  const int32_t current = startcfg_currcfg_get(1);
  uint32_t trial = STARTCFG_TRIAL_NONE;
  startcfg_trial_state_get(&trial);
  const std::string slots = judge_slots(dir, all);
  int32_t loaded = -1;
  const uint32_t r = startcfg_boot_load(0, &loaded);
  // No starting switch of the sweeps is without a whole configuration, so
  // the script's table allows this answer for none of them.
  if (r == STARTCFG_ERR_DAMAGED) {
    std::printf("damaged\n%s\n", slots.c_str());
    return 0;
  }
  check(r, "start-up load");
  if (loaded < 0) {
    std::printf("nothing\n%s\n", slots.c_str());
    return 0;
  }
  const std::string got = identify(all);
  if (got.empty()) die("the start-up load brought back from slot " + std::to_string(loaded) + " " + describe(all));
  if (startcfg_currcfg_get(1) != loaded) die("slot " + std::to_string(loaded) + " was loaded and is not current");
  const std::string how = trial_outcome(trial, current, loaded);
  // The save a running switch makes: it must leave what was loaded whole.
  const std::string kept = slot_digest(loaded);
  stage_for_guarded_save(dir, "D");
  int32_t saved = -1;
  check(startcfg_guarded_save(STARTCFG_NO_CMOS | STARTCFG_VERIFY, &saved), "guarded save after the load");
  if (saved == loaded) die("the guarded save wrote slot " + std::to_string(saved) + ", the one loaded");
  if (const int32_t t = startcfg_trial_slot_get(); t >= 0)
    die("slot " + std::to_string(t) + " is on trial after the guarded save");
  const std::string labels[] = {"/cfglabel.sysmgr", "/vdc_2/cfglabel.sysmgr"};
  bool whole = slot_digest(loaded) == kept && exists(kSlots[loaded] + labels[0]) && exists(kSlots[loaded] + labels[1]);
  for (uint32_t s = 0; s < 2 && !whole; ++s) {
    if (startcfg_restore_cfg_to_ramfs(s, 0) == 0 && identify(all) == got) whole = true;
  }
  if (!whole) die("after the guarded save no slot holds " + got + " whole, which the first load brought back");
  int32_t again = -1;
  check(startcfg_boot_load(0, &again), "start-up load after the save");
  if (again != saved) die("the load after the save took slot " + std::to_string(again));
  if (identify(all) != "D") die("the load after the save brought back " + describe(all));
  std::printf("%s in slot %d%s\n%s\n", got.c_str(), loaded, how.c_str(), slots.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) die("usage: crash_harness STEP DIR [LOG] (the steps are listed in its source)");
  // The sweep runs some operations with one job of the library's and with
  // four.
  if (const char* jobs = std::getenv("CRASH_LIBRARY_JOBS")) startcfg_jobs_set(static_cast<uint32_t>(std::atoi(jobs)));
  const std::string op = argv[1], dir = argv[2];
  if (op == "setup") {
    check(startcfg_init_all_slots(), "init");
    for (uint32_t s = 0; s < 2; ++s) check(startcfg_all_destroy(s, 2), "vdc 2 tree");
    save(dir, "A");
    save(dir, "B");
    write(dir + "/slots.set-up", slot_digest(0) + "\n" + slot_digest(1) + "\n");
    fill("D");
    write_table(dir + "/D.files", manifest());
    fill("C");
    write_table(dir + "/C.files", manifest());
    const std::string staged = dir + "/staged";
    std::filesystem::remove_all(staged);
    if (mkdir(staged.c_str(), 0755) != 0) die("cannot make " + staged);
    copy_tree(kStaging, staged);
    return 0;
  }
  if (op == "save" || op == "save_more") {
    stage_c(dir);
    if (op == "save_more") {
      for (int i = 0; i < 50; ++i) write(kStaging + "/boot/more" + std::to_string(i), "more\n");
      write(kStaging + "/bin/noise", testing_support::seeded_noise(300000, 1));
    }
    log_to(argc, argv);
    check(startcfg_cp_compressed_cfg_to_flash(startcfg_nextcfg_get(1), 0), "save");
    return 0;
  }
  if (op == "mirror" || op == "mirror_older") {
    log_to(argc, argv);
    const auto current = static_cast<uint32_t>(startcfg_currcfg_get(1));
    check(startcfg_mirror(op == "mirror" ? current : startcfg_nextcfg_get(1)), "mirror");
    return 0;
  }
  if (op == "damage") {
    // The last file the check of a recorded slot compares, so that the
    // start-up load can tell that all before it is intact.
    const std::string archive = kSlots[1] + "/vdc_2/dme/dme_cfg.tar.gz";
    const std::string whole = read(archive);
    if (whole.empty()) die("no " + archive);
    write(archive, whole.substr(0, whole.size() / 2));
    if (startcfg_currcfg_get(1) != 1) die("slot 1 is not current");
    if (startcfg_slot_verify(1, 0) != STARTCFG_ERR_DAMAGED) die("slot 1 still verifies");
    check(startcfg_slot_verify(0, 0), "slot 0 verification");
    return 0;
  }
  if (op == "guarded_save" || op == "guarded_repair") {
    // C's staging tree carries its labels, as after a load and changes, so
    // the guard lets the save through; without the CMOS snapshot, too,
    // what is saved is C exactly.
    stage_for_guarded_save(dir, "C");
    log_to(argc, argv);
    int32_t saved = -1;
    check(startcfg_guarded_save(STARTCFG_NO_CMOS, &saved), "guarded save");
    if (saved != 0) die("saved into slot " + std::to_string(saved));
    return 0;
  }
  if (op == "trial_save") {
    stage_for_guarded_save(dir, "C");
    log_to(argc, argv);
    int32_t saved = -1;
    check(startcfg_guarded_save(STARTCFG_NO_CMOS | STARTCFG_TRIAL, &saved), "guarded save on trial");
    uint32_t state = STARTCFG_TRIAL_NONE;
    if (saved != 0 || startcfg_trial_state_get(&state) != 0 || state != STARTCFG_TRIAL_SAVED)
      die("the save on trial did not leave slot 0 on trial, its trial boot to come");
    return 0;
  }
  if (op == "trial_boot" || op == "go_back") {
    log_to(argc, argv);
    int32_t loaded = -1;
    check(startcfg_boot_load(0, &loaded), "start-up load");
    uint32_t state = STARTCFG_TRIAL_NONE;
    const int32_t on_trial = startcfg_trial_state_get(&state);
    const std::string got = identify(configurations(dir));
    if (op == "trial_boot" && (loaded != 0 || got != "C" || on_trial != 0 || state != STARTCFG_TRIAL_BOOT_BEGUN))
      die("the trial boot did not load C from slot 0 and record that its boot began");
    if (op == "go_back" && (loaded != 1 || got != "B" || on_trial != -1 || startcfg_currcfg_get(1) != 1))
      die("the start after the trial boot did not go back to B in slot 1");
    return 0;
  }
  if (op == "confirm") {
    log_to(argc, argv);
    check(startcfg_boot_confirm(), "confirm");
    if (startcfg_trial_slot_get() != -1 || startcfg_currcfg_get(1) != 0)
      die("the confirm did not leave slot 0 current and no longer on trial");
    return 0;
  }
  if (op == "fallback_load") {
    log_to(argc, argv);
    int32_t loaded = -1;
    check(startcfg_boot_load(0, &loaded), "start-up load");
    if (loaded != 0 || identify(configurations(dir)) != "A") die("the fallback did not load A from slot 0");
    return 0;
  }
  if (op == "write_erase_binary") {
    log_to(argc, argv);
    check(startcfg_write_erase_binary(0), "bin write erase");
    return 0;
  }
  if (op == "check") {
    const int32_t current = startcfg_currcfg_get(1);
    if (current < 0) die("no current slot");
    check(startcfg_slot_verify(static_cast<uint32_t>(current), 0), "verification of the current slot");
    check(startcfg_restore_cfg_to_ramfs(static_cast<uint32_t>(current), 0), "load");
    const auto all = configurations(dir);
    const std::string got = identify(all);
    if (got.empty()) die("slot " + std::to_string(current) + " holds " + describe(all));
    std::printf("%s in slot %d\n", got.c_str(), current);
    return 0;
  }
  if (op == "boot_check") {
    log_to(argc, argv);
    return boot_check(dir);
  }
  die("unknown step " + op);
}
