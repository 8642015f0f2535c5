/*
 * Checks SHA-256 digests against known values, and file reading and writing through a temporary
 * folder, down to the text of the operating system's errors.
 */
#include "foundation/sha256.h"

#include <gtest/gtest.h>

#include "foundation/file_io.h"
#include "support/temp_dir.h"

namespace torvex::foundation {
namespace {

TEST(Sha256, MatchesKnownDigestsWholeAndPieceByPiece) {
  EXPECT_EQ(sha256_hex(std::string_view("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex(std::string_view("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Sha256 h;
  // "a" leaves the 64-byte block partly filled, so its byte must carry over into the next update
  // for the digest to match.
  h.update(std::string_view("a"));
  h.update(std::string_view("bc"));
  EXPECT_EQ(h.finish_hex(), sha256_hex(std::string_view("abc")));
}

TEST(FileIo, WritesAndReadsBytesAndReportsOsErrors) {
  torvex::test::TempDir dir;
  const std::vector<std::uint8_t> bytes{0, 1, 2, 255};
  ASSERT_TRUE(write_file(dir / "f.bin", bytes));
  EXPECT_EQ(*read_file(dir / "f.bin"), bytes);
  auto missing = read_file(dir / "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "No such file or directory (os error 2)");
  // The parent folders are absent too: write_file reports that and does not create them.
  EXPECT_EQ(write_file(dir / "no" / "such" / "dir", bytes).error().to_string(),
            "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace torvex::foundation
