// cmos, files, archive, version, lock.
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"
#include "commands.h"
#include "layout.h"
#include "startup_config.h"

extern char** environ;

namespace startcfg_tool {

namespace {

// 0, or the failure reported under `what`.
int outcome(const std::string& what, uint32_t st, const std::string& done) {
  if (st != 0) return report_failure(what, st);
  summary("%s", done.c_str());
  return kExitOk;
}

int cmos(Args& args) {
  const std::string sub = args.next("a cmos command (show, snapshot, restore, erase-ip, erase-bootmode)");
  uint32_t vdc = 1, slot = 0;
  if (sub == "show") {
    args.done();
    for (const char* tag : kCmosTags) std::printf("%-14s %s\n", tag, startcfg_cmos_tag_value_get(tag));
    uint8_t byte;
    if (startcfg_cmos_partition_byte_get(&byte) == 0) std::printf("%-14s 0x%02X\n", "partition byte", byte);
    return kExitOk;
  }
  if (sub == "snapshot") {
    const bool to_slot = args.number("--slot", 1, slot);
    args.number("--vdc", 65535, vdc);
    args.done();
    if (to_slot)
      return outcome("CMOS snapshot", startcfg_cmos_snapshot(slot, static_cast<uint16_t>(vdc)),
                     "CMOS snapshot written into slot " + std::to_string(slot));
    return outcome("CMOS snapshot", startcfg_ramfs_cmos_snapshot(static_cast<uint16_t>(vdc)),
                   "CMOS snapshot written into staging");
  }
  if (sub == "restore") {
    args.number("--vdc", 65535, vdc);
    args.done();
    return outcome("CMOS restore", startcfg_cmos_restore(0, static_cast<uint16_t>(vdc)),
                   "CMOS boot parameters restored from the staging snapshot");
  }
  if (sub == "erase-ip") {
    args.done();
    return outcome("CMOS erase", startcfg_erase_cmos_ip_addr(), "CMOS management address erased");
  }
  if (sub == "erase-bootmode") {
    args.done();
    return outcome("CMOS erase", startcfg_erase_cmos_bootmode(), "CMOS boot mode erased");
  }
  throw UsageError("unknown cmos command '" + sub + "'");
}

// A NULL-ended list over the words, valid while they live.
std::vector<const char*> path_list(const std::vector<std::string>& words) {
  std::vector<const char*> list;
  for (const auto& w : words) list.push_back(w.c_str());
  list.push_back(nullptr);
  return list;
}

// "--slot N" or "--staging" (the default): where a files or archive
// command works.
struct Place {
  bool staging = true;
  uint32_t slot = 0;
  uint32_t vdc = 0;
};

Place place(Args& args, uint32_t default_vdc) {
  Place p;
  p.vdc = default_vdc;
  if (args.number("--slot", 1, p.slot)) p.staging = false;
  if (args.flag("--staging") && !p.staging) throw UsageError("--slot and --staging exclude each other");
  args.number("--vdc", 65535, p.vdc);
  return p;
}

int files(Args& args) {
  const std::string sub = args.next("a files command (add, restore, default-restore)");
  if (sub == "default-restore") {
    const auto words = args.rest();
    auto list = path_list(words);
    return outcome("default restore", startcfg_default_lnx_restore(list.data()), "default system files restored");
  }
  const Place p = place(args, 0);
  const auto vdc = static_cast<uint16_t>(p.vdc);
  if (sub == "add") {
    const auto words = args.rest();
    if (words.empty()) throw UsageError("missing PATH");
    auto list = path_list(words);
    if (p.staging) return outcome("files add", startcfg_ramfs_lnx_add(list.data(), vdc), "system files added to staging");
    return outcome("files add", startcfg_lnx_add(p.slot, list.data(), vdc == 0 ? 1 : vdc),
                   "system files added to slot " + std::to_string(p.slot));
  }
  if (sub == "restore") {
    args.done();
    if (p.staging) return outcome("files restore", startcfg_ramfs_lnx_restore(vdc), "system files restored from staging");
    return outcome("files restore", startcfg_lnx_restore(p.slot, vdc == 0 ? 1 : vdc),
                   "system files restored from slot " + std::to_string(p.slot));
  }
  throw UsageError("unknown files command '" + sub + "'");
}

int archive(Args& args) {
  const std::string sub = args.next("an archive command (zip, unzip)");
  const Place p = place(args, 1);
  const std::string path = args.next("ARCHIVE");
  args.done();
  const auto vdc = static_cast<uint16_t>(p.vdc);
  if (sub == "zip") {
    const uint32_t st = p.staging ? startcfg_zip_ramfs(path.c_str(), vdc) : startcfg_zip(p.slot, path.c_str(), vdc);
    return outcome("archive zip", st, "archive written: " + path);
  }
  if (sub == "unzip") {
    const uint32_t st =
        p.staging ? startcfg_unzip_into_ramfs(path.c_str(), vdc) : startcfg_unzip(p.slot, path.c_str(), vdc);
    return outcome("archive unzip", st, "archive unpacked: " + path);
  }
  throw UsageError("unknown archive command '" + sub + "'");
}

int version(Args& args) {
  const std::string sub = args.next("a version command (compare, check)");
  if (sub == "compare") {
    const std::string a = args.next("version A"), b = args.next("version B");
    args.done();
    uint32_t invalid = 0;
    const int32_t r = srg_compare_versions(a.c_str(), b.c_str(), &invalid);
    if (invalid) {
      std::fprintf(stderr, "version compare failed: not a version string\n");
      return kExitFailure;
    }
    std::printf("%s is %s %s\n", a.c_str(), r < 0 ? "older than" : r > 0 ? "newer than" : "the same release as",
                b.c_str());
    return kExitOk;
  }
  if (sub == "check") {
    args.done();
    char stored[32], running[32];
    if (startup_config_mdp_is_compatible(stored, running) != 0) {
      std::fprintf(stderr, "version check failed: the current slot holds no ascii/srg.sro\n");
      return kExitFailure;
    }
    uint32_t invalid = 0;
    const int32_t r = srg_compare_versions(stored, running, &invalid);
    std::printf("stored configuration written by %s, running %s (%s)\n", stored, running,
                invalid ? "not comparable" : r < 0 ? "older" : r > 0 ? "newer" : "same release, or not comparable");
    return kExitOk;
  }
  throw UsageError("unknown version command '" + sub + "'");
}

// Runs the command with the lock held, as flock(1) does; its exit status
// becomes the tool's.
int lock(Args& args) {
  const bool flash = args.flag("--flash");
  const bool nowait = args.flag("--nowait");
  uint32_t vdc = 1;
  const bool vdc_given = args.number("--vdc", 65535, vdc);
  const auto words = args.rest();
  if (words.empty()) throw UsageError("missing COMMAND");
  if (flash && vdc_given) throw UsageError("--flash and --vdc exclude each other");
  if (flash && nowait) throw UsageError("the flash lock is always taken waiting: --nowait applies to VDC locks");

  const uint32_t st = flash ? startcfg_flash_files_lock()
                            : startcfg_linux_files_lock_common(static_cast<uint16_t>(vdc), nowait ? 0 : 1);
  if (st != 0) return report_failure(flash ? "flash lock" : "lock of vdc " + std::to_string(vdc), st);

  std::vector<char*> argv;
  for (const auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  int rc = kExitFailure;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    std::perror(argv[0]);
    rc = 127;
  } else {
    // Only an interrupted wait is retried: any other failure (ECHILD when
    // SIGCHLD is ignored and the system reaped the command) comes back at
    // once, forever, and the command's status is lost.
    int status = 0, got;
    while ((got = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (got < 0)
      std::fprintf(stderr, "lock: waiting for %s failed: %s; its exit status is unknown\n", argv[0],
                   std::strerror(errno));
    else
      rc = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  if (flash)
    startcfg_flash_files_unlock();
  else
    startcfg_linux_files_unlock(static_cast<uint16_t>(vdc));
  return rc;
}

}  // namespace

const Command kCmos{"cmos", cmos, "show | snapshot [--slot N] [--vdc N] | restore [--vdc N] | erase-ip | erase-bootmode",
                    "show: the CMOS boot parameters and partition byte.  snapshot: writes them\n"
                    "into staging's (or the slot's) bin/cmos-snapshot.  restore: writes the\n"
                    "staging snapshot back.  erase-ip, erase-bootmode: reset them."};
const Command kFiles{"files", files,
                     "add [--slot N|--staging] [--vdc N] PATH... | restore [--slot N|--staging] [--vdc N] |\n"
                     "       default-restore [PATH...]",
                     "Linux system files kept with the configuration (linux/linux_files.tar),\n"
                     "in staging by default.  default-restore removes the PATHs and unpacks\n"
                     "/etc/velt_default_conf.tar over /."};
const Command kArchive{"archive", archive, "zip|unzip [--slot N|--staging] [--vdc N] ARCHIVE",
                       "Packs a staging (default) or slot tree into a gzip tar archive, or\n"
                       "unpacks one into it."};
const Command kVersion{"version", version, "compare A B | check",
                       "compare: orders two software versions.  check: the version that wrote the\n"
                       "current slot against the running one."};
const Command kLock{"lock", lock, "[--vdc N|--flash] [--nowait] -- COMMAND...",
                    "Runs COMMAND while holding the lock of the VDC (default 1) or the flash\n"
                    "lock, as the switch's processes take them; exits with COMMAND's status.\n"
                    "--nowait fails at once when another process holds the VDC lock."};

}  // namespace startcfg_tool
