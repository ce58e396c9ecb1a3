// SPDX-License-Identifier: Apache-2.0
// Text for a UTF-8 terminal: characters stay, what acts on a terminal does
// not; and the same text for one that is not UTF-8.

#include "hex_text.h"

#include <gtest/gtest.h>

#include <string>

namespace ble {
namespace {

TEST(HexText, PrintableUtf8KeepsCharactersAndEscapesTheRest) {
  const struct {
    const char* label;
    std::string in, out;
  } kCases[] = {
      {"ascii", R"(HRM "x"\)", R"(HRM \x22x\x22\x5C)"},
      {"two_three_four_bytes", "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x92\xA1",
       "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x92\xA1"},
      {"controls", "\x1B[2J\x7F", R"(\x1B[2J\x7F)"},
      {"c1_csi",
       "\xC2\x9B"
       "1m",
       R"(\xC2\x9B1m)"},
      {"bidi_override",
       "a\xE2\x80\xAE"
       "b",
       R"(a\xE2\x80\xAEb)"},
      {"line_separator", "a\xE2\x80\xA8", R"(a\xE2\x80\xA8)"},
      {"overlong_slash", "\xC0\xAF", R"(\xC0\xAF)"},
      {"surrogate", "\xED\xA0\x80", R"(\xED\xA0\x80)"},
      {"beyond_unicode", "\xF4\x90\x80\x80", R"(\xF4\x90\x80\x80)"},
      {"cut_short", "a\xE2\x82", R"(a\xE2\x82)"},
      {"lone_continuation",
       "\x80"
       "a",
       R"(\x80a)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    const std::string shown = PrintableUtf8(c.in);
    EXPECT_EQ(shown, c.out);
    // Where the terminal is not UTF-8, the text is Printable's.
    EXPECT_EQ(AsciiOnly(shown), Printable(c.in));
  }
}

TEST(HexText, HexErrorSaysWhatIsWrong) {
  EXPECT_EQ(HexError("0a1B"), "");
  EXPECT_EQ(HexError("0a1"), "odd number of hex digits: 3");
  EXPECT_EQ(HexError("0a:1b:2"), "odd number of hex digits: 5");
  EXPECT_EQ(HexError("0g"), "'g' is not a hex digit");
  EXPECT_EQ(HexError("0\x1B"), R"('\x1B' is not a hex digit)");
}

}  // namespace
}  // namespace ble
