/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* Platform utilities as the simulated switch provides them: /sim/tor holds
 * the top-of-rack slot id when the switch is one, /sim/card-zorv marks a
 * card of that family. */
#include <stdio.h>
#include <unistd.h>

#include "platform_utils.h"
#include "sim_settings.h"

int libutils_vchassis_tor(void) { return sim_flag("/sim/tor"); }

int libutils_vchassis_tor_slotid(void) { return (int)sim_setting("/sim/tor", 0); }

int libutils_is_card_zorv(void) { return sim_flag("/sim/card-zorv"); }
