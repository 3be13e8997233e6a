/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The C boundary: a plain C program over the public header and the shared
 * library, run in a simulated switch with highest VDC 3. */
#include <stdio.h>
#include <string.h>
#include <unistd.h>

/* The layout header stands alone, before the header that includes it. */
#include "startup_config_layout.h"
/* clang-format off */
#include "startup_config.h"
/* clang-format on */

static int failures;

#define CHECK(cond)                                                      \
  do {                                                                   \
    if (!(cond)) {                                                       \
      fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                        \
    }                                                                    \
  } while (0)

int main(void) {
  CHECK(strcmp(get_cfg_path(1, 5), "/mnt/cfg/1/vdc_5") == 0);
  CHECK(get_cfg_path(2, 1) == NULL);
  CHECK(strcmp(startcfg_bindir_get(1, 1), "/mnt/cfg/1/bin") == 0);
  CHECK(strcmp(startcfg_path_buffer, "/mnt/cfg/1") == 0);
  CHECK(strcmp(startcfg_ramfs_asciidir_get(4), "/var/sysmgr/startup-cfg/vdc_4/ascii") == 0);
  CHECK(strcmp(ramfs_path_buffer, "/var/sysmgr/startup-cfg/vdc_4") == 0);
  CHECK(STARTCFG_LCK_PATH_VDC(3) == lnx_lock_path_buffer);
  CHECK(strcmp(lnx_lock_path_buffer, "/vdc_3/velt/etc/sysmgr.lock") == 0);
  CHECK(strcmp(system_files_root_dir(2), "/vdc_2/") == 0);
  CHECK(sizeof system_files_root_dir_path_buffer == 512);

  CHECK(STARTCFG_ERR_SYS_FROM_ERRNO(2) == 0x801E0002u);
  CHECK(STARTCFG_IS_ERR_SYS(0x801E0005u) && STARTCFG_ERR_SYS_ERRNO(0x801E0005u) == 5);
  CHECK(!STARTCFG_IS_ERR_SYS(STARTCFG_ERR_CMD));
  CHECK(STARTCFG_ERR_CMD == 0x401E0004u && STARTCFG_ERR_SLOT == 0x401E000Cu && STARTCFG_ERR_CMOS == 0x401E000Fu &&
        STARTCFG_ERR_NOMEM == 0x401E0022u && STARTCFG_ERR_OPEN == 0x401E004Fu);
  CHECK(strcmp(startcfg_status_text(STARTCFG_ERR_SLOT), "STARTCFG_ERR_SLOT: the slot index is not 0 or 1") == 0);
  CHECK(strcmp(startcfg_status_text(STARTCFG_ERR_SYS_FROM_ERRNO(2)),
               "STARTCFG_ERR_SYS: a system call failed: ENOENT (No such file or directory)") == 0);

  FILE *log = tmpfile();
  char text[256] = {0};
  startcfg_logfile_set(log);
  CHECK(sysmgr_system_cmd("echo c", NULL, log, log) == 0);
  startcfg_logfile_set(NULL);
  rewind(log);
  CHECK(fread(text, 1, sizeof text - 1, log) > 0);
  CHECK(strcmp(text, "Executing \"echo c\".\nc\n") == 0);
  fclose(log);
  CHECK(sysmgr_system_cmd("exit 7", NULL, NULL, NULL) == 7);

  /* A suspended VDC keeps its staging tree through a clear of every VDC;
   * once resumed it is cleared like the others.  A VDC above the highest
   * is ignored. */
  CHECK(startcfg_clear_ramfs_cfg(0) == 0);
  const char *kept[] = {"/var/sysmgr/startup-cfg/vdc_2/ascii/system.cfg",
                        "/var/sysmgr/startup-cfg/vdc_3/ascii/system.cfg"};
  for (int i = 0; i < 2; ++i) {
    FILE *f = fopen(kept[i], "w");
    CHECK(f != NULL);
    if (f != NULL) fclose(f);
  }
  startup_config_set_suspended_vdc(2, 1);
  startup_config_set_suspended_vdc(4, 1);
  CHECK(startcfg_clear_ramfs_cfg(0) == 0);
  CHECK(access(kept[0], F_OK) == 0);
  CHECK(access(kept[1], F_OK) != 0);
  startup_config_set_suspended_vdc(2, 0);
  CHECK(startcfg_clear_ramfs_cfg(0) == 0);
  CHECK(access(kept[0], F_OK) != 0);

  /* The layout's tables and rules, from C: each category's name is what its
   * path getter ends with. */
  CHECK(STARTCFG_CATEGORY_COUNT == 9 && startcfg_category_name(STARTCFG_CATEGORY_COUNT) == NULL);
  CHECK(strcmp(startcfg_category_name(STARTCFG_CATEGORY_LOG), "log") == 0);
  CHECK(strcmp(startcfg_category_name(STARTCFG_CATEGORY_NO_ERASE), "no-erase") == 0);
  CHECK(strcmp(startcfg_bootdir_get(0, 1), "/mnt/cfg/0/boot") == 0 &&
        strcmp(startcfg_category_name(STARTCFG_CATEGORY_BOOT), "boot") == 0);
  CHECK(startcfg_category_save_form(STARTCFG_CATEGORY_BOOT) == STARTCFG_SAVE_COPY);
  CHECK(startcfg_category_save_form(STARTCFG_CATEGORY_ASCII) == STARTCFG_SAVE_ENTRIES);
  CHECK(startcfg_category_save_form(STARTCFG_CATEGORY_DME) == STARTCFG_SAVE_ARCHIVE);
  CHECK(startcfg_category_write_erased(STARTCFG_CATEGORY_BIN) &&
        !startcfg_category_write_erased(STARTCFG_CATEGORY_LICENSES));
  CHECK(startcfg_save_leaves_out("srg.sro") && startcfg_save_leaves_out("srg.sro.bak") &&
        !startcfg_save_leaves_out("srg") && !startcfg_save_leaves_out("system.cfg"));
  CHECK(strcmp(STARTCFG_LABEL_FILE, "cfglabel.sysmgr") == 0 && strcmp(STARTCFG_ARCHIVE_SUFFIX, "_cfg.tar.gz") == 0);
  CHECK(STARTCFG_CMOS_TAG_COUNT == 6 && strcmp(startcfg_cmos_tag_name(STARTCFG_CMOS_TAG_CONSOLE), "CONSOLE_TAG") == 0);
  CHECK(startcfg_cmos_tag_index("BOOTMODE_TAG") == STARTCFG_CMOS_TAG_BOOTMODE);
  CHECK(startcfg_cmos_tag_index("bootmode_tag") == STARTCFG_CMOS_TAG_COUNT &&
        startcfg_cmos_tag_index(NULL) == STARTCFG_CMOS_TAG_COUNT);
  CHECK(startcfg_cmos_tag_check("MODEM_TAG", "-5") == 0);
  CHECK(startcfg_cmos_tag_check("MODEM_TAG", "05") == STARTCFG_ERR_SYS_FROM_ERRNO(22));
  /* The partition byte: the device number's low byte, bits 6 and 7 of the
   * old byte kept; it names a partition whose low six bits it holds and
   * whose bits 6 and 7 it has set. */
  CHECK(startcfg_partition_byte_encode(0x1234u, 0x80u) == 0xB4u);
  CHECK(startcfg_partition_byte_encode(0x1274u, 0x3Fu) == 0x74u);
  CHECK(startcfg_partition_byte_names(0xB4u, 0x1234u) && startcfg_partition_byte_names(0xF4u, 0x74u));
  CHECK(!startcfg_partition_byte_names(0x34u, 0x74u) && !startcfg_partition_byte_names(0xB5u, 0x34u));

  printf("%d passed, %d failed\n", failures ? 0 : 1, failures ? 1 : 0);
  return failures ? 1 : 0;
}
