#include "foundation/ascii.h"

#include <gtest/gtest.h>

namespace torvex::foundation {
namespace {

TEST(AsciiLower, LowersOnlyTheAsciiCapitals) {
  EXPECT_EQ(ascii_lower("Track.MP3"), "track.mp3");
  EXPECT_EQ(ascii_lower("@[`{ AZaz09"), "@[`{ azaz09");
  EXPECT_EQ(ascii_lower(""), "");
  // UTF-8 capitals and stray high bytes are not ASCII: they stay.
  EXPECT_EQ(ascii_lower("\xC3\x89T\xC3\x89 \xC0\xFF"), "\xC3\x89t\xC3\x89 \xC0\xFF");
  static_assert(ascii_lower('Q') == 'q' && ascii_lower('q') == 'q' && ascii_lower('\xC9') == '\xC9');
}

}  // namespace
}  // namespace torvex::foundation
