// SPDX-License-Identifier: LGPL-2.1-or-later
// The six boot parameters kept in CMOS, each as a tag with a getter that
// turns its value into text and a setter that writes text back.
#pragma once

#include <cstdint>

extern "C" {
struct startcfg_cmos_tag {
  const char* tag;
  const char* (*get)(const char* tag);
  // 0, or STARTCFG_ERR_CMOS when the CMOS write failed.
  uint32_t (*set)(const char* tag, const char* text);
  // The getter for callers that must know whether the text is the value:
  // sets *text as the getter does and answers 0, STARTCFG_ERR_SYS for the
  // failed read's error number, or STARTCFG_ERR_CMOS for a short read.
  uint32_t (*read)(const char** text);
};
}

namespace startcfg {

// Rows in snapshot order, ended by a row whose tag is null.
extern const startcfg_cmos_tag startcfg_cmos_tag_table[];

// The 20-byte buffer every getter returns its text in.
extern char cmos_tag_text_buffer[20];

// The row of `tag` (exact match), or null.
const startcfg_cmos_tag* cmos_tag_find(const char* tag);

}  // namespace startcfg
