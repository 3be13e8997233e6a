/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The VDC service of the switch: how many virtual device contexts exist. */
#ifndef PLATFORM_VDC_H
#define PLATFORM_VDC_H

#ifdef __cplusplus
extern "C" {
#endif

/* The highest VDC number of the system (VDC 1 is the default VDC). */
int get_max_allowed_vdc(void);

#ifdef __cplusplus
}
#endif

#endif
