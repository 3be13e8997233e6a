// SPDX-License-Identifier: LGPL-2.1-or-later
// The text forms of the boot parameters, exactly as their getters print
// them: what a one-tag write accepts.  Pure checks with no device access;
// startcfg_cmos_tag_check offers them to callers (the startcfg tool refuses
// a value with it before it asks or writes anything).
#pragma once

namespace startcfg {

// The check of a tag's form, or null for a tag that is not a boot
// parameter: addresses a dotted quad, 0-255 each, no leading zeros; the
// mask one whose ones are contiguous from the top; console "N M", both
// -128..127; modem -128..127; boot mode 0..255.
using CmosFormCheck = bool (*)(const char*);
CmosFormCheck cmos_form_check(const char* tag);

}  // namespace startcfg
