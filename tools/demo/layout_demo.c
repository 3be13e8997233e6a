/* Shows the storage layout the library works on, and a command run and
 * reported through the library's runner, inside a simulated switch. */
#include <stdio.h>

#include "startup_config.h"

/* Walks the storage categories for VDCs 1 and 2, then runs one shell command with its output and
   its log sent to the same stream. */
int main(void) {
  static const struct {
    /* flash takes a slot and a VDC, staging a VDC alone. A category may have no staging getter, as
       dme does, so that pointer must be tested before it is called. */
    const char *name;
    char *(*flash)(uint32_t, uint16_t);
    char *(*staging)(uint16_t);
  } categories[] = {
      {"log", startcfg_logdir_get, startcfg_ramfs_logdir_get},
      {"bin", startcfg_bindir_get, startcfg_ramfs_bindir_get},
      {"linux", startcfg_lnxdir_get, startcfg_ramfs_lnxdir_get},
      {"boot", startcfg_bootdir_get, startcfg_ramfs_bootdir_get},
      {"ascii", startcfg_asciidir_get, startcfg_ramfs_asciidir_get},
      {"debug", startcfg_debugdir_get, startcfg_ramfs_debugdir_get},
      {"licenses", startcfg_licensedir_get, startcfg_ramfs_licensedir_get},
      {"no-erase", startcfg_noerasedir_get, startcfg_ramfs_noerasedir_get},
      {"dme", startcfg_dme_get, NULL},
  };
  for (uint16_t vdc = 1; vdc <= 2; ++vdc) {
    printf("VDC %u  lock file %s  system files under %s\n", vdc, STARTCFG_LCK_PATH_VDC(vdc),
           system_files_root_dir(vdc));
    printf("  %-9s %-26s %-26s %s\n", "category", "slot 0", "slot 1", "staging");
    for (size_t i = 0; i < sizeof categories / sizeof categories[0]; ++i) {
      char s0[512], s1[512];
      /* Both slot paths come from the same getter, so each is copied before the next call and the
         row stays right even if the getter reuses one buffer. */
      snprintf(s0, sizeof s0, "%s", categories[i].flash(0, vdc));
      snprintf(s1, sizeof s1, "%s", categories[i].flash(1, vdc));
      printf("  %-9s %-26s %-26s %s\n", categories[i].name, s0, s1,
             categories[i].staging ? categories[i].staging(vdc) : "-");
    }
  }

  printf("\nA command through the runner, its output on the log stream:\n");
  startcfg_logfile_set(stdout);
  /* The closing exit 3 sets the shell's status whatever df and sed return, so the result shows how
     the runner reports a nonzero status. */
  int32_t r = sysmgr_system_cmd("df -h /mnt/cfg/0 /mnt/cfg/1 | sed 's/^/    /'; exit 3", NULL, stdout, stdout);
  printf("runner result: %d (the shell's exit status)\n", r);
  startcfg_logfile_set(NULL);
  return 0;
}
