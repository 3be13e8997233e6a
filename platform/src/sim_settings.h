/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The simulated switch keeps its hardware answers in small files under
 * /sim; the platform libraries read them there. */
#ifndef PLATFORM_SIM_SETTINGS_H
#define PLATFORM_SIM_SETTINGS_H

/* The decimal number at the start of the file, or `fallback` when the file
 * is absent or holds no number. */
static inline long sim_setting(const char *path, long fallback) {
  FILE *f = fopen(path, "re");
  long v = fallback;
  if (f) {
    if (fscanf(f, "%ld", &v) != 1) v = fallback;
    fclose(f);
  }
  return v;
}

/* 1 when the file exists. */
static inline int sim_flag(const char *path) { return access(path, F_OK) == 0; }

#endif
