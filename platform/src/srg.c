/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The software-version service: the version is the SRG file's first line. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "srg.h"

static char empty[1];
static char *line; /* the last answer, kept until the next call */
static size_t line_cap;

char *srg_sw_ver_file_get(const char *path) {
  FILE *f = fopen(path, "re");
  if (f == NULL) return empty;
  ssize_t n = getline(&line, &line_cap, f);
  fclose(f);
  if (n <= 0) return empty;
  line[strcspn(line, "\n")] = '\0';
  return line;
}
