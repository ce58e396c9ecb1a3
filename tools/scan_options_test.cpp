// Filter options' numbers and the escaping of radio bytes for the terminal.

#include "scan_options.h"

#include <gtest/gtest.h>

namespace scantool {
namespace {

TEST(Printable, EscapesEveryByteATerminalCouldActOn) {
  const struct {
    std::string in, out;
  } kCases[] = {
      {"HRM-Pulse 42", "HRM-Pulse 42"},
      {"\x1b]0;owned\a\x1b[2J\x1b[31mX", R"(\x1B]0;owned\x07\x1B[2J\x1B[31mX)"},
      {std::string("A\0B", 3), "A\\x00B"},  // A NUL no longer cuts the line.
      {"\r\n\t\x7f", R"(\x0D\x0A\x09\x7F)"},
      {"\xc2\x9b"
       "1m",
       "\\xC2\\x9B1m"},                // UTF-8 for the C1 control CSI.
      {"a\\x41\"", "a\\x5Cx41\\x22"},  // Escapes read back unambiguously.
      {"", ""},
  };
  for (const auto& c : kCases) EXPECT_EQ(Printable(c.in), c.out) << c.out;
}

TEST(FilterSuffixes, DecimalOrHexNeverOctal) {
  const struct {
    const char* text;
    int index, client;  // -1: rejected.
  } kCases[] = {
      {"A@010", 10, 1},    {"A@0x10", 16, 1}, {"A@8#010", 8, 10},
      {"A@255#0", 255, 0}, {"A@256", -1, -1}, {"A@-1", -1, -1},
      {"A@1e2", -1, -1},   {"A# 1", -1, -1},  {"A@", -1, -1},
  };
  for (const auto& c : kCases) {
    ZyntarScanClient client;
    const std::string error = ParseFilterOption(FilterOption::kName, c.text, 1, client);
    if (c.index < 0) {
      EXPECT_NE(error, "") << c.text;
      continue;
    }
    EXPECT_EQ(error, "") << c.text;
    EXPECT_EQ(client.filterIndex, c.index) << c.text;
    EXPECT_EQ(client.clientId, c.client) << c.text;
  }
  uint16_t mode = 0;
  EXPECT_TRUE(ParseScanMode("010", mode));
  EXPECT_EQ(mode, 10);
  EXPECT_FALSE(ParseScanMode("65536", mode));
  EXPECT_FALSE(ParseScanMode("-1", mode));
}

}  // namespace
}  // namespace scantool
