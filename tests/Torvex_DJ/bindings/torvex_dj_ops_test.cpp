// The generated wrappers against the fake export table: what reaches the
// core for each kind of argument, and what comes back for each kind of
// result.

#include "torvex_dj_ops.h"

#include <gtest/gtest.h>

#include <functional>

#include "Torvex_DJ/bindings/recording_core.h"
#include "bindings/core_call.h"
#include "support/fake_core.h"

namespace torvex::test {
namespace {

using namespace torvex::bindings;

class Wrappers : public BindingsTest {};

// The in-buffer form of each argument kind, as the core receives it.
TEST_F(Wrappers, LowerEachArgumentKindToItsBytes) {
  // A call may send several buffers, so a row names the one it checks by its index in parameter
  // order.
  struct Row {
    const char* what;
    std::function<void()> call;
    std::size_t buffer;  // which argument buffer of the call
    Bytes bytes;
  };
  // An optional is a tag byte, 0x00 for absent or 0x01 followed by the value, with numbers in
  // big-endian order: 300 is 0x012C and travels as 00 00 01 2C. A text argument on its own is just
  // its bytes, since the buffer carries the length, while a text inside an optional has a
  // four-byte length in front.
  const Row rows[] = {
      {"absent optional", [] { ffiClipLaunch(3, std::nullopt); }, 0, {0x00}},
      {"optional UInt8", [] { ffiClipLaunch(3, std::uint8_t{127}); }, 0, {0x01, 0x7F}},
      {"optional Int64 -1",
       [] { ffiCrateCreate("c", std::int64_t{-1}); },
       1,
       {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"optional Double 1.0",
       [] { ffiDeckRoll("a", std::nullopt, 1.0, std::nullopt); },
       2,
       {0x01, 0x3F, 0xF0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {"optional UInt32 300", [] { ffiCrateQuery("{}", std::uint32_t{300}); }, 1, {0x01, 0x00, 0x00, 0x01, 0x2C}},
      {"optional Bool false",
       [] { ffiDeckFilter("a", false, std::nullopt, std::nullopt, std::nullopt); },
       1,
       {0x01, 0x00}},
      {"optional text ab",
       [] { ffiSetOutputDevice(std::string("ab")); },
       0,
       {0x01, 0x00, 0x00, 0x00, 0x02, 0x61, 0x62}},
      {"absent optional text", [] { ffiSetOutputDevice(std::nullopt); }, 0, {0x00}},
      {"list of Int64 [1, 2]",
       [] {
         // A list starts with a four-byte count and then gives eight bytes per Int64; the crate id
         // is a scalar, so the list is buffer 0.
         ffiCrateAddTracks(9, {1, 2});
       },
       0,
       {0x00, 0x00, 0x00, 0x02, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2}},
      {"empty list of Int64", [] { ffiCrateAddTracks(9, {}); }, 0, {0x00, 0x00, 0x00, 0x00}},
      {"text", [] { ffiDeckPlay("A"); }, 0, {0x41}},
      {"empty text", [] { ffiDeckPlay(""); }, 0, {}},
      {"text with a NUL", [] { ffiDeckPlay(std::string("a\0b", 3)); }, 0, {0x61, 0x00, 0x62}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Recorded buffers pile up across calls, so without this reset the row's index would point
    // into an earlier row.
    received() = Received{};
    const auto made = fake_from_bytes_calls();
    row.call();
    // Must stop the test here, because the next line indexes the vector.
    ASSERT_GT(received().buffers.size(), row.buffer);
    EXPECT_EQ(received().buffers[row.buffer], row.bytes);
    // Every text, optional and list argument is a buffer the core made.
    EXPECT_EQ(fake_from_bytes_calls() - made, received().buffers.size());
  }
}

// The lists collect across all five calls, so the expected values follow call order: `true`
// arrives as 1, then slot 200, then the crate id. The four buffers are the seek's deck, the load's
// deck and path, and the empty id list.
TEST_F(Wrappers, PassScalarsUnchanged) {
  ffiDeckSeek("A", -3.5);
  ffiDeckLoad("z", "/no/such file", true);
  ffiClipSetVolume(200, -1.0f);
  ffiPrepJobCancel(UINT64_MAX);
  ffiCrateAddTracks(INT64_MIN, {});
  EXPECT_EQ(received().reals, (std::vector<double>{-3.5, -1.0}));
  EXPECT_EQ(received().ints, (std::vector<std::int64_t>{1, 200, INT64_MIN}));
  EXPECT_EQ(received().u64s, std::vector<std::uint64_t>{UINT64_MAX});
  ASSERT_EQ(received().buffers.size(), 4u);
  EXPECT_EQ(received().buffers[0], Bytes{'A'});
  EXPECT_EQ(received().buffers[2], (Bytes{'/', 'n', 'o', '/', 's', 'u', 'c', 'h', ' ', 'f', 'i', 'l', 'e'}));
}

// Puts a hook in front of the table's buffer maker to see the order in which the wrapper creates
// its argument buffers, which the received record alone cannot show.
TEST_F(Wrappers, LowerArgumentsInDeclarationOrder) {
  // Static because the hook is a captureless lambda; cleared since it keeps its contents if the
  // test runs again in this process.
  static std::vector<Bytes> crossings;
  crossings.clear();
  const auto original = fake().buffer_from_bytes;
  static CoreBuffer (*forward)(BorrowedBytes, CoreCallStatus*) = nullptr;
  forward = original;
  fake().buffer_from_bytes = [](BorrowedBytes bytes, CoreCallStatus* status) {
    crossings.emplace_back(bytes.data, bytes.data + bytes.len);
    return forward(bytes, status);
  };
  ffiDeckFilter("a", true, std::string("lp"), 1.0, std::nullopt);
  // Put back before the first ASSERT, which would otherwise return early and leave the hook in the
  // table.
  fake().buffer_from_bytes = original;
  ASSERT_EQ(crossings.size(), 5u);
  EXPECT_EQ(crossings[0], Bytes{'a'});
  EXPECT_EQ(crossings[1], (Bytes{0x01, 0x01}));
  EXPECT_EQ(crossings[2], (Bytes{0x01, 0, 0, 0, 2, 'l', 'p'}));
  EXPECT_EQ(crossings[3], (Bytes{0x01, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(crossings[4], Bytes{0x00});
  // Creation order and parameter order must agree, byte for byte.
  EXPECT_EQ(received().buffers, crossings);
}

TEST_F(Wrappers, ReturnTextResultsAsTheCoreWroteThemAndReleaseTheBuffer) {
  answer().result = Bytes{'{', '"', 'k', '"', ':', '1', '}'};
  const auto frees = fake_free_calls();
  EXPECT_EQ(ffiSessionSnapshot(), "{\"k\":1}");
  EXPECT_EQ(ffiLibrarySearch("q"), "{\"k\":1}");
  // One free for each result; the search's argument buffer is taken by the fake operation and does
  // not count here.
  EXPECT_EQ(fake_free_calls(), frees + 2);
}

// With no result set the operation answers the null buffer, which the wrapper still passes to the
// free function.
TEST_F(Wrappers, ReturnTheEmptyTextForANullResultAndStillReleaseIt) {
  const auto frees = fake_free_calls();
  EXPECT_EQ(ffiSessionSnapshot(), "");
  EXPECT_EQ(fake_free_calls(), frees + 1);
}

TEST_F(Wrappers, ReplaceInvalidUtf8InATextResult) {
  answer().result = Bytes{'o', 'k', 0xFF, '!'};
  // 0xFF cannot occur in UTF-8, so it becomes U+FFFD (EF BF BD) while the bytes around it stay.
  EXPECT_EQ(ffiSessionSnapshot(), "ok\xEF\xBF\xBD!");
}

TEST_F(Wrappers, ReturnScalarAndListResults) {
  EXPECT_EQ(ffiCrateCreate("c", std::nullopt), -7);
  EXPECT_EQ(ffiPrepImportStart("[]"), UINT64_MAX);
  EXPECT_EQ(ffiMasterLimiterGainReductionDb(), -3.25f);
  // A count of 2, then big-endian floats: 3F800000 is 1.0 and BF000000 is -0.5.
  answer().result = Bytes{0, 0, 0, 2, 0x3F, 0x80, 0, 0, 0xBF, 0x00, 0, 0};
  EXPECT_EQ(ffiVu(), (std::vector<float>{1.0f, -0.5f}));
  ffiWakewordStop();
}

TEST_F(Wrappers, HandBackTheCoresFailureUnchanged) {
  answer() = Answer{1, encoded_ffi_error(3, "deck must be 'a', 'b', 'c', or 'd'"), {}};
  try {
    ffiDeckPlay("e");
    FAIL() << "no error";
  } catch (const FfiError& e) {
    EXPECT_EQ(e.kind(), FfiErrorCase::InvalidArgument);
    EXPECT_EQ(e.message(), "deck must be 'a', 'b', 'c', or 'd'");
  }
  // A result is set as well, but the fake withholds it when the code is not 0, so the wrapper has
  // to throw from the status alone.
  answer() = Answer{1, encoded_ffi_error(7, "busy"), Bytes{'x'}};
  EXPECT_THROW(ffiLibrarySearch("q"), FfiError);
}

}  // namespace
}  // namespace torvex::test
