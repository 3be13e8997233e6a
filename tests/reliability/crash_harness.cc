// One step of the crash-consistency test, run in a simulated switch whose
// slots persist between runs (--state):
//   setup DIR         two VDCs, configuration A saved into slot 0, B into
//                     slot 1; C staged and its staging tree kept in
//                     DIR/staged; the digests of A, B and C go into DIR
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
//                     is sound; what both slots then hold goes into
//                     DIR/damaged
//   guarded_repair DIR [LOG]
//                     on the damaged switch: the staging tree of C put back
//                     as for "save", then the guarded save, which mirrors
//                     slot 0 onto slot 1 before it saves into slot 0
//   check DIR         verifies and loads the current slot; prints "NAME in
//                     slot N" for the configuration that came back and fails
//                     unless it is one whole configuration, or, for a slot
//                     that fails verification, "damaged B in slot 1" when
//                     both slots are still as "damage" left them
// The switch may be killed at any command or flush of "save", the mirrors
// or "guarded_repair", which alone run library calls; LOG receives the
// library's log.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
const char* const kCategories[] = {"log", "bin", "linux", "boot", "ascii", "debug", "licenses", "no-erase", "dme"};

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

// FNV-1a over every file's path, mode and content under a VDC's staging
// tree (other VDCs' trees and labels left out).
void digest_dir(const std::string& root, const std::string& rel, uint64_t& h) {
  DIR* d = opendir((root + rel).c_str());
  if (d == nullptr) return;
  std::vector<std::string> names;
  while (const dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n == "." || n == ".." || n == "cfglabel.sysmgr" || (rel.empty() && n.rfind("vdc_", 0) == 0)) continue;
    names.push_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  auto mix = [&h](const std::string& s) {
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  };
  for (const auto& n : names) {
    const std::string p = rel + "/" + n;
    struct stat st;
    if (lstat((root + p).c_str(), &st) != 0) continue;
    mix(p + " " + std::to_string(st.st_mode));
    if (S_ISDIR(st.st_mode))
      digest_dir(root, p, h);
    else
      mix(read(root + p));
  }
}

// Of staging, or of a slot's tree as it lies on flash.
std::string digest(const std::string& root = kStaging) {
  uint64_t h = 1469598103934665603ull;
  digest_dir(root, "", h);
  digest_dir(root + "/vdc_2", "", h);
  return std::to_string(h);
}

const std::string kSlots[] = {"/mnt/cfg/0", "/mnt/cfg/1"};

// What both slots hold, archives as stored.
std::string slots_digest() { return digest(kSlots[0]) + " " + digest(kSlots[1]); }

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
  write(dir + "/" + name, digest());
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
  if (digest() != read(dir + "/C")) die("the staged C differs from the one set up");
}

void log_to(int argc, char** argv) {
  if (argc < 4) return;
  std::FILE* log = std::fopen(argv[3], "w");
  if (log == nullptr) die(std::string("cannot write ") + argv[3]);
  startcfg_logfile_set(log);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4)
    die("usage: crash_harness setup|save|save_more|mirror|mirror_older|damage|guarded_repair|check DIR [LOG]");
  // The sweep runs the save with one job of the library's and with four.
  if (const char* jobs = std::getenv("CRASH_LIBRARY_JOBS")) startcfg_jobs_set(static_cast<uint32_t>(std::atoi(jobs)));
  const std::string op = argv[1], dir = argv[2];
  if (op == "setup") {
    check(startcfg_init_all_slots(), "init");
    for (uint32_t s = 0; s < 2; ++s) check(startcfg_all_destroy(s, 2), "vdc 2 tree");
    save(dir, "A");
    save(dir, "B");
    fill("C");
    write(dir + "/C", digest());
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
    // The last archive the verification reads: with several jobs it stops
    // beginning reads at the first that fails, so an earlier one would make
    // the number of commands depend on timing.
    const std::string archive = kSlots[1] + "/vdc_2/dme/dme_cfg.tar.gz";
    const std::string whole = read(archive);
    if (whole.empty()) die("no " + archive);
    write(archive, whole.substr(0, whole.size() / 2));
    if (startcfg_currcfg_get(1) != 1) die("slot 1 is not current");
    if (startcfg_slot_verify(1, 0) != STARTCFG_ERR_DAMAGED) die("slot 1 still verifies");
    check(startcfg_slot_verify(0, 0), "slot 0 verification");
    write(dir + "/damaged", slots_digest());
    return 0;
  }
  if (op == "guarded_repair") {
    // C's staging tree carries its labels, as after a load and changes, so
    // the guard lets the save through.  The save records the running
    // version as each VDC's srg.sro: made C's own here, /velt/etc being no
    // slot, it leaves C as set up.  Without the CMOS snapshot, too, what is
    // saved is C exactly; the boot parameters are no part of what the
    // check loads.
    stage_c(dir);
    write("/velt/etc/srg.sro", read(kStaging + "/ascii/srg.sro"));
    log_to(argc, argv);
    int32_t saved = -1;
    check(startcfg_guarded_save(STARTCFG_NO_CMOS, &saved), "guarded save");
    if (saved != 0) die("saved into slot " + std::to_string(saved));
    return 0;
  }
  if (op == "check") {
    const int32_t current = startcfg_currcfg_get(1);
    if (current < 0) die("no current slot");
    if (startcfg_slot_verify(static_cast<uint32_t>(current), 0) != 0) {
      // Only the switch "damage" set up, nothing of it changed yet.
      if (slots_digest() != read(dir + "/damaged")) die("slot " + std::to_string(current) + " is damaged");
      std::printf("damaged B in slot %d\n", current);
      return 0;
    }
    check(startcfg_restore_cfg_to_ramfs(static_cast<uint32_t>(current), 0), "load");
    const std::string d = digest();
    for (const char* name : {"A", "B", "C"}) {
      if (read(dir + "/" + name) == d) {
        std::printf("%s in slot %d\n", name, current);
        return 0;
      }
    }
    die("slot " + std::to_string(current) + " holds no whole configuration");
  }
  die("unknown step " + op);
}
