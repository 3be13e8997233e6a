// SPDX-License-Identifier: LGPL-2.1-or-later
// A small JSON reader for checking the tool's --json output.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace testing_support {

struct Json {
  enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
  bool boolean = false;
  double number = 0;
  std::string string;
  std::vector<Json> array;
  std::map<std::string, Json> object;

  const Json& operator[](const std::string& key) const;
  const Json& operator[](std::size_t i) const { return array.at(i); }
};

// Throws std::runtime_error on anything that is not one JSON value.
Json parse_json(const std::string& text);

}  // namespace testing_support
