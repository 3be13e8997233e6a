#!/bin/bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# /velt/bin/destroy_lxc_cfg_parition.sh SLOT_ROOT: the platform's own way of
# wiping a slot partition.  The simulation records the call and leaves the
# slot as it is.
printf '%s\n' "/velt/bin/destroy_lxc_cfg_parition.sh${*:+ $*}" >> /sim/calls.log
if [[ -e /sim/tool-exit/destroy_lxc_cfg_parition.sh ]]; then
  read -r code < /sim/tool-exit/destroy_lxc_cfg_parition.sh; exit "$code"
fi
exit 0
