/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* Platform utilities of the switch: chassis and card identity. */
#ifndef PLATFORM_UTILS_H
#define PLATFORM_UTILS_H

#ifdef __cplusplus
extern "C" {
#endif

/* Non-zero when the switch runs as a virtual chassis top-of-rack unit. */
int libutils_vchassis_tor(void);
/* The slot id of that unit; meaningful only when the above is non-zero. */
int libutils_vchassis_tor_slotid(void);
/* Non-zero on a card of the zorv family. */
int libutils_is_card_zorv(void);

#ifdef __cplusplus
}
#endif

#endif
