// The text forms of the boot parameters, exactly as their getters print
// them: what a one-tag write accepts.  Pure checks with no device access,
// so the startcfg tool compiles this file too and refuses a value before
// it asks or writes anything.
#pragma once

namespace startcfg {

bool cmos_address_valid(const char* s);   // a dotted quad, 0-255 each, no leading zeros
bool cmos_mask_valid(const char* s);      // a dotted quad of contiguous ones from the top
bool cmos_console_valid(const char* s);   // "N M", both -128..127
bool cmos_modem_valid(const char* s);     // -128..127
bool cmos_bootmode_valid(const char* s);  // 0..255

// The check of a tag's form, or null for a tag that is not a boot parameter.
using CmosFormCheck = bool (*)(const char*);
CmosFormCheck cmos_form_check(const char* tag);

}  // namespace startcfg
