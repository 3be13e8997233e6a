// SPDX-License-Identifier: LGPL-2.1-or-later
// What the tool knows of the storage layout, from the public header and the
// file system: the VDCs present, labels and their times.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "startup_config_layout.h"

namespace startcfg_tool {

// The categories in walk order and the CMOS boot parameters in the
// snapshot's order, as the library's public tables give them.
#define STARTCFG_TOOL_CATEGORY_(id, name, form, erased) name,
inline const char* const kCategories[] = {STARTCFG_CATEGORY_TABLE(STARTCFG_TOOL_CATEGORY_)};
#undef STARTCFG_TOOL_CATEGORY_
inline constexpr uint32_t kSlots = 2;
#define STARTCFG_TOOL_CMOS_TAG_(id, tag) tag,
inline const char* const kCmosTags[] = {STARTCFG_CMOS_TAG_TABLE(STARTCFG_TOOL_CMOS_TAG_)};
#undef STARTCFG_TOOL_CMOS_TAG_

// How a save stores the category `name` (the category table's form;
// STARTCFG_SAVE_ARCHIVE for a name that is not a category).
startcfg_save_form save_form(const std::string& name);

// The current CMOS value of a tag as its snapshot text; nullopt when it
// cannot be read whole (no device, a failed or short read) or the tag is
// unknown.
std::optional<std::string> cmos_value(const char* tag);
// The same, with the library's status: 0 and `value` set, or why not.
uint32_t cmos_read(const char* tag, std::string& value);
// Empty when `text` is a value of `tag` in the form `cmos get` prints it
// (the only form `cmos set` writes); otherwise the form expected.
std::string cmos_form_expected(const std::string& tag, const std::string& text);
// "CONSOLE_TAG, MGMT_IP_TAG, ...".
std::string cmos_tag_names();

// VDC 1 to the highest VDC number, as the system's VDC service answers.
std::vector<uint16_t> known_vdcs();
// "vdc 1" or "vdc 1, 2".
std::string vdc_list(const std::vector<uint16_t>& vdcs);

std::string slot_root(uint32_t slot, uint16_t vdc);
std::string staging_root(uint16_t vdc);

// The modification time of the slot's label of the VDC, if it has one.
std::optional<int64_t> label_time(uint32_t slot, uint16_t vdc);

bool exists(const std::string& path);
bool is_dir(const std::string& path);

}  // namespace startcfg_tool
