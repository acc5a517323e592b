/*
 * Tests for converting multi-line text to one line and back. CRLF, a lone LF and a lone CR each
 * become the CR and LF marker pair, and decoding always gives CRLF. Lists are stored with the
 * marker pair after each item.
 */
#include "platform/listtext.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kdb {
namespace {

TEST(ListTextTest, LineBreaksOfEveryFormBecomeTheMarkerAndComeBackAsCrLf) {
  struct Case {
    std::string text;
    std::string encoded;
    std::string decoded;
  };
  // In "a\nb\rc", the lone LF and the lone CR both become the full pair. A lone CR marker with no
  // LF marker after it decodes unchanged.
  const std::vector<Case> cases = {
      {"", "", ""},
      {"one line", "one line", "one line"},
      {"a\r\nb", "a<#CR#><#LF#>b", "a\r\nb"},
      {"a\nb\rc", "a<#CR#><#LF#>b<#CR#><#LF#>c", "a\r\nb\r\nc"},
      {"a\r\n\r\nb\r\n", "a<#CR#><#LF#><#CR#><#LF#>b<#CR#><#LF#>", "a\r\n\r\nb\r\n"},
      {"<#CR#> alone", "<#CR#> alone", "<#CR#> alone"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeLineBreaks(c.text), c.encoded) << c.text;
    EXPECT_EQ(DecodeLineBreaks(c.encoded), c.decoded) << c.encoded;
  }
}

TEST(ListTextTest, ListsRoundTripAndAFinalBreakStartsNoLine) {
  // The last item also gets the marker pair, and an empty list encodes to "".
  EXPECT_EQ(EncodeList({"*"}), "*<#CR#><#LF#>");
  EXPECT_EQ(EncodeList({}), "");
  struct Case {
    std::string stored;
    std::vector<std::string> lines;
  };
  // A trailing pair starts no extra line, while two pairs in a row give an empty line between
  // them, as in {"a", "", "b"}.
  const std::vector<Case> cases = {
      {"", {}},
      {"*", {"*"}},
      {"*<#CR#><#LF#>", {"*"}},
      {"192.168.*<#CR#><#LF#>10.0.0.1", {"192.168.*", "10.0.0.1"}},
      {"a<#CR#><#LF#><#CR#><#LF#>b<#CR#><#LF#>", {"a", "", "b"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeList(c.stored), c.lines) << c.stored;
    EXPECT_EQ(DecodeList(EncodeList(c.lines)), c.lines) << c.stored;
  }
}

}  // namespace
}  // namespace kdb
