/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* A user's program, built out of tree against an installation: it prints
 * what two calls of the library answer, and the layout's label file and
 * the categories a save copies and archives entry by entry. */
#include <startup_config.h>
#include <startup_config_layout.h>
#include <stdio.h>

int main(void) {
  uint32_t invalid = 7; /* always written by the call */
  const char *path = get_cfg_path(1, 2);
  int32_t order = srg_compare_versions("7.0(3)", "7.0(4)", &invalid);
  printf("path %s\ncompare %d invalid %u\n", path ? path : "(null)", (int)order, (unsigned)invalid);
  const char *copied = "", *entries = "";
  for (unsigned c = 0; c < STARTCFG_CATEGORY_COUNT; ++c) {
    if (startcfg_category_save_form(c) == STARTCFG_SAVE_COPY) copied = startcfg_category_name(c);
    if (startcfg_category_save_form(c) == STARTCFG_SAVE_ENTRIES) entries = startcfg_category_name(c);
  }
  printf("layout %s %s %s\n", STARTCFG_LABEL_FILE, copied, entries);
  return 0;
}
