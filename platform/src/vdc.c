/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The VDC service as the simulated switch provides it: /sim/max-vdc holds
 * the highest VDC number; a switch without the file has VDC 1 only. */
#include <stdio.h>
#include <unistd.h>

#include "sim_settings.h"
#include "vdc.h"

int get_max_allowed_vdc(void) { return (int)sim_setting("/sim/max-vdc", 1); }
