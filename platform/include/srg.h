/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The software-version service of the switch.
 *
 * An SRG file is a text file whose first line is the software version that
 * wrote it (for example "7.0(3)I7(1)"); further lines are the writer's and
 * are not read. */
#ifndef PLATFORM_SRG_H
#define PLATFORM_SRG_H

#ifdef __cplusplus
extern "C" {
#endif

/* The first line of the SRG file at `path`, without its line feed, whole
 * however long; "" for a file that is missing, unreadable or empty.  Never
 * NULL.  The text stays valid until the next call. */
char *srg_sw_ver_file_get(const char *path);

#ifdef __cplusplus
}
#endif

#endif
