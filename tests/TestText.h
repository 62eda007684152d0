// Helpers shared by the GoogleTest tables of the conversion, the decoding and
// the command line.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace vellumo::test {

// Bytes shown so that a failing case can be read: CR, LF, NUL, non-ASCII.
inline std::string Printable(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

// Names each instance of a table after its case.
struct ByName {
  template <class T>
  std::string operator()(const testing::TestParamInfo<T> &p) const {
    return p.param.name;
  }
};

}  // namespace vellumo::test
