/*
 * Checks the byte-level contract between a foreign caller and the core: how values are encoded,
 * how argument buffers are decoded, and how results and failures come back. Writer and Reader are
 * first tried on their own, then the exported functions are called with a CoreCallStatus
 * alongside. That status separates two kinds of failure: code 2 with plain text for a malformed
 * buffer or argument or an escaped exception, and an encoded FfiError when the operation itself
 * refuses. A status keeps its last failure, so a fresh one is made before the next call is judged.
 */
#include "ffi/boundary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "camelot/camelot.h"
#include "core_api/ffi/boundary_calls.h"
#include "ffi_exports.h"

namespace torvex::ffi::boundary {
namespace {

using namespace test_calls;

// Takes int so that a list can mix character literals with numbers up to 0xff; each entry is cut
// to its low eight bits.
std::vector<std::uint8_t> hex(std::initializer_list<int> bytes) {
  std::vector<std::uint8_t> out;
  for (int b : bytes) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

// ---- encodings ------------------------------------------------------------

TEST(BoundaryEncoding, ValuesAreWrittenBigEndianInTheirInBufferForm) {
  struct Case {
    const char* what;
    std::function<void(Writer&)> write;
    std::vector<std::uint8_t> bytes;
  };
  // Lengths count bytes, not characters: "h\xc3\xa9" is two characters but is written with length
  // 3. Signed values use two's complement, so -2 ends in 0xfe after seven 0xff bytes.
  const std::vector<Case> cases = {
      {"bool", [](Writer& w) { w.put(true); }, hex({1})},
      {"u8", [](Writer& w) { w.put(std::uint8_t{200}); }, hex({200})},
      {"u32", [](Writer& w) { w.put(std::uint32_t{0x01020304}); }, hex({1, 2, 3, 4})},
      {"i64", [](Writer& w) { w.put(std::int64_t{-2}); }, hex({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe})},
      {"u64", [](Writer& w) { w.put(std::uint64_t{0x0102030405060708}); }, hex({1, 2, 3, 4, 5, 6, 7, 8})},
      {"f32", [](Writer& w) { w.put(1.5f); }, hex({0x3f, 0xc0, 0, 0})},
      {"f64", [](Writer& w) { w.put(-2.0); }, hex({0xc0, 0, 0, 0, 0, 0, 0, 0})},
      {"text", [](Writer& w) { w.put(std::string("h\xc3\xa9")); }, hex({0, 0, 0, 3, 'h', 0xc3, 0xa9})},
      {"absent", [](Writer& w) { w.put(std::optional<std::uint32_t>{}); }, hex({0})},
      {"present u32", [](Writer& w) { w.put(std::optional<std::uint32_t>{7}); }, hex({1, 0, 0, 0, 7})},
      {"present text", [](Writer& w) { w.put(std::optional<std::string>{"ab"}); }, hex({1, 0, 0, 0, 2, 'a', 'b'})},
      {"seq i64",
       [](Writer& w) {
         // One four-byte count, then eight bytes per item with no tag between them: 4 + 2 * 8 = 20
         // bytes.
         w.put(std::vector<std::int64_t>{1, -1});
       },
       hex({0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 1, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff})},
      {"seq f32", [](Writer& w) { w.put(std::vector<float>{0.5f}); }, hex({0, 0, 0, 1, 0x3f, 0, 0, 0})},
  };
  for (const auto& c : cases) {
    Writer w;
    c.write(w);
    EXPECT_EQ(w.bytes(), c.bytes) << c.what;
  }
}

TEST(BoundaryEncoding, ReaderReadsBackWhatTheWriterWrote) {
  Writer w;
  w.put(std::optional<double>{3.25});
  w.put(std::optional<bool>{false});
  w.put(std::optional<std::int64_t>{});
  w.put(std::vector<std::int64_t>{5, 6, 7});
  // The literal is split because a hex escape takes as many hex digits as follow it; without the
  // break, the c of "ck" would become part of \xa4.
  w.put(
      std::string("tr\xc3\xa4"
                  "ck"));
  Reader r(w.bytes());
  EXPECT_EQ(r.read<std::optional<double>>(), 3.25);
  // An optional compares equal to false only when it holds false, so an absent value read back
  // here would fail the check.
  EXPECT_EQ(r.read<std::optional<bool>>(), false);
  EXPECT_EQ(r.read<std::optional<std::int64_t>>(), std::nullopt);
  EXPECT_EQ(r.read<std::vector<std::int64_t>>(), (std::vector<std::int64_t>{5, 6, 7}));
  EXPECT_EQ(r.read<std::string>(),
            "tr\xc3\xa4"
            "ck");
  // Nothing left over shows that the reads took exactly the bytes written; the encoding carries no
  // type marks, so reads must follow the order of the writes.
  EXPECT_EQ(r.remaining(), 0u);
}

TEST(BoundaryEncoding, FfiErrorIsWireNumberThenLengthAndMessage) {
  CoreBuffer b = encode_ffi_error(FfiError(FfiErrorKind::InvalidArgument, "bad"));
  // The two threes are unrelated: the first is the number of the error kind, the second the length
  // of "bad". The bytes are copied out before the buffer is released.
  EXPECT_EQ(std::vector<std::uint8_t>(b.data, b.data + b.len), hex({0, 0, 0, 3, 0, 0, 0, 3, 'b', 'a', 'd'}));
  release_buffer(b);
}

TEST(BoundaryEncoding, InvalidUtf8InAnErrorOrTextResultIsSentAsReplacementCharacters) {
  // 0xff can't occur in UTF-8, so that single byte comes back as the three bytes EF BF BD. The
  // encoded message is therefore longer than the original.
  CoreBuffer e = encode_ffi_error(FfiError(FfiErrorKind::InvalidArgument, "audio file not found: /a\xff"));
  EXPECT_EQ(decode_ffi_error(bytes_of(e)).message(), "audio file not found: /a\xef\xbf\xbd");
  release_buffer(e);
  // 0xc3 opens a two-byte character that never ends; the cut sequence also becomes one replacement
  // character.
  EXPECT_EQ(take_text(lower_result(std::string("x\xc3"))), "x\xef\xbf\xbd");
}

// ---- lifting --------------------------------------------------------------

struct LiftCase {
  const char* what;
  std::vector<std::uint8_t> bytes;
  // Only the part after the "Failed to convert arg" prefix, so that tables for different arguments
  // can share this struct.
  std::string reason;
};

TEST(BoundaryLift, MalformedOptionalTextFailsWithTheReaderText) {
  // "short text" announces 10 bytes with 3 present, hence (3 < 10). "junk" is complete after its 0
  // tag, which leaves two bytes over. Four 0xff bytes are read as a signed length of -1. In
  // "invalid utf-8", 0x28 can't continue the character that 0xc3 opened at index 1.
  const std::vector<LiftCase> cases = {
      {"empty buffer", {}, "not enough bytes remaining in buffer (0 < 1)"},
      {"tag 5", hex({5}), "unexpected tag byte for Option"},
      {"short text", hex({1, 0, 0, 0, 10, 'a', 'b', 'c'}), "not enough bytes remaining in buffer (3 < 10)"},
      {"junk", hex({0, 9, 9}), "junk data left in buffer after lifting (count: 2)"},
      {"negative length", hex({1, 0xff, 0xff, 0xff, 0xff}), "out of range integral type conversion attempted"},
      {"invalid utf-8", hex({1, 0, 0, 0, 3, 'a', 0xc3, 0x28}), "invalid utf-8 sequence of 1 bytes from index 1"},
      {"cut utf-8", hex({1, 0, 0, 0, 2, 'a', 0xe2}), "incomplete utf-8 byte sequence from index 1"},
      {"huge length", hex({1, 0x7f, 0xff, 0xff, 0xff, 'a'}), "not enough bytes remaining in buffer (1 < 2147483647)"},
  };
  for (const auto& c : cases) {
    CoreCallStatus st = fresh_status();
    torvex_dj_lib_fn_func_ffi_set_output_device(buffer_of(c.bytes), &st);
    ASSERT_EQ(st.code, 2) << c.what;
    EXPECT_EQ(take_text(st.error), "Failed to convert arg 'name': " + c.reason) << c.what;
  }
}

TEST(BoundaryLift, ACraftedSequenceCountIsCheckedAgainstTheBytesPresent) {
  // In the first row the count is followed by 12 bytes: item one takes 8, and item two finds 4,
  // hence (4 < 8). A count with its top bit set is negative as a signed number.
  const std::vector<LiftCase> cases = {
      {"count beyond bytes", hex({0x7f, 0xff, 0xff, 0xff, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}),
       "not enough bytes remaining in buffer (4 < 8)"},
      {"negative count", hex({0x80, 0, 0, 0}), "out of range integral type conversion attempted"},
      {"short count", hex({0, 0}), "not enough bytes remaining in buffer (2 < 4)"},
      {"junk after items", hex({0, 0, 0, 0, 1}), "junk data left in buffer after lifting (count: 1)"},
  };
  for (const auto& c : cases) {
    CoreCallStatus st = fresh_status();
    torvex_dj_lib_fn_func_ffi_autopilot_set_queue_override(buffer_of(c.bytes), &st);
    ASSERT_EQ(st.code, 2) << c.what;
    EXPECT_EQ(take_text(st.error), "Failed to convert arg 'track_ids': " + c.reason) << c.what;
  }
}

TEST(BoundaryLift, ABooleanByteOf2FailsBeforeTheBodyRunsAndFreesTheOtherArguments) {
  CoreCallStatus st = fresh_status();
  // Both texts are well formed, so the byte 2 is the only thing to refuse; a boolean is 0 or 1.
  torvex_dj_lib_fn_func_ffi_deck_load(text_arg("a"), text_arg("/x.wav"), 2, &st);
  ASSERT_EQ(st.code, 2);
  EXPECT_EQ(take_text(st.error), "Failed to convert arg 'autoplay': unexpected byte for Boolean");

  // Also for an operation that never answers an FfiError.
  st = fresh_status();
  CoreBuffer r = torvex_dj_lib_fn_func_ffi_mcp_set_token_revealed(2, &st);
  ASSERT_EQ(st.code, 2);
  // The return value of a failed conversion is an empty buffer, so the caller has just the error
  // text to take.
  EXPECT_EQ(r.capacity, 0u);
  EXPECT_EQ(r.data, nullptr);
  EXPECT_EQ(take_text(st.error), "Failed to convert arg 'revealed': unexpected byte for Boolean");
}

TEST(BoundaryLift, AnArgumentBufferWithBrokenInvariantsFailsAndIsNotFreed) {
  std::uint8_t byte = 0;
  CoreCallStatus st = fresh_status();
  // The fields are capacity, length and data, so this claims 5 bytes in a buffer of 1. The data
  // points at a stack variable, which must not reach the deallocator.
  torvex_dj_lib_fn_func_ffi_initialize(CoreBuffer{1, 5, &byte}, &st);
  ASSERT_EQ(st.code, 2);
  EXPECT_EQ(take_text(st.error), "Failed to convert arg 'data_dir': buffer len exceeds its capacity");
}

// ---- bodies and errors ------------------------------------------------------

TEST(BoundaryCall, AFailingBodyAnswersStatus1WithTheEncodedError) {
  CoreCallStatus st = fresh_status();
  torvex_dj_lib_fn_func_ffi_initialize(text_arg("relative/dir"), &st);
  const FfiError e = take_error(st);
  EXPECT_EQ(e.kind(), FfiErrorKind::InvalidArgument);
  EXPECT_EQ(e.to_string(), "[invalid_argument] data_dir must be an absolute path");
}

// A plain text argument is its raw bytes without a length prefix, so zero bytes are a valid empty
// text. An optional text differs: there the missing tag byte is a conversion failure.
TEST(BoundaryCall, AnEmptyTextArgumentReachesTheBodyAsTheEmptyText) {
  CoreCallStatus st = fresh_status();
  torvex_dj_lib_fn_func_ffi_initialize(empty_buffer(), &st);
  EXPECT_EQ(take_error(st).message(), "data_dir must not be empty");
}

TEST(BoundaryCall, SuccessLeavesTheStatusAsTheCallerSetIt) {
  CoreCallStatus st = fresh_status();
  const std::string answer = take_text(torvex_dj_lib_fn_func_ffi_camelot_for_key(text_arg(" A Minor "), &st));
  EXPECT_EQ(st.code, 0);
  EXPECT_EQ(st.error.data, nullptr);
  // The colour is taken from the camelot module, so this test fixes the shape of the answer and
  // not the palette.
  EXPECT_EQ(answer, "{\"camelot\":\"8A\",\"color\":\"" + camelot::get_camelot_color("8A") + "\"}");
}

TEST(BoundaryGuard, AnUnexpectedExceptionEndsAsStatus2WithItsText) {
  CoreCallStatus st = fresh_status();
  // The exception must not cross the C boundary: guard catches it, puts its text in the status and
  // returns a zero value of the result type.
  CoreBuffer r = guard<CoreBuffer>(&st, []() -> CoreBuffer { throw std::runtime_error("index out of range"); });
  EXPECT_EQ(r.data, nullptr);
  ASSERT_EQ(st.code, 2);
  EXPECT_EQ(take_text(st.error), "index out of range");

  st = fresh_status();
  // A thrown int has no what() text, so a fixed message stands in for it.
  EXPECT_EQ(guard<std::int64_t>(&st, []() -> std::int64_t { throw 42; }), 0);
  ASSERT_EQ(st.code, 2);
  EXPECT_EQ(take_text(st.error), "Unknown panic!");

  st = fresh_status();
  EXPECT_EQ(guard<float>(&st, []() -> float { throw std::runtime_error(""); }), 0.0f);
  EXPECT_EQ(take_text(st.error), "Unknown panic!");
}

TEST(BoundaryGuard, FinishLowersAValueOrWritesTheError) {
  CoreCallStatus st = fresh_status();
  EXPECT_EQ(take_text(finish<CoreBuffer>(&st, FfiResult<std::string>(std::string("{}")))), "{}");
  EXPECT_EQ(st.code, 0);
  // On an error the numeric result is 0, which could also be a real answer; the caller has to look
  // at the status to tell them apart.
  EXPECT_EQ(finish<std::uint64_t>(&st, FfiResult<std::uint64_t>(FfiError(FfiErrorKind::AudioError, "x"))), 0u);
  EXPECT_EQ(take_error(st).to_string(), "[audio_error] x");
}

// ---- buffer exports ---------------------------------------------------------

TEST(BufferExports, AllocGivesZeroedBuffersAndRefusesOversizedOnes) {
  CoreCallStatus st = fresh_status();
  CoreBuffer none = ffi_torvex_dj_lib_buffer_alloc(0, &st);
  EXPECT_EQ(none.capacity, 0u);
  EXPECT_EQ(none.len, 0u);
  CoreBuffer b = ffi_torvex_dj_lib_buffer_alloc(16, &st);
  ASSERT_EQ(st.code, 0);
  EXPECT_EQ(b.capacity, 16u);
  EXPECT_EQ(b.len, 16u);
  // The length equals the capacity, so all 16 zero bytes are content. The expected string is built
  // by count because a literal would end at its first zero.
  EXPECT_EQ(take_text(b), std::string(16, '\0'));

  // 2^63 is one more than the largest signed 64-bit value.
  CoreBuffer big = ffi_torvex_dj_lib_buffer_alloc(std::uint64_t{1} << 63, &st);
  EXPECT_EQ(big.data, nullptr);
  ASSERT_EQ(st.code, 2);
  EXPECT_EQ(take_text(st.error), "capacity overflow");
}

TEST(BufferExports, FromBytesCopiesAndRefusesNegativeLengthsAndNullData) {
  CoreCallStatus st = fresh_status();
  const std::uint8_t bytes[3] = {1, 2, 3};
  CoreBuffer b = ffi_torvex_dj_lib_buffer_from_bytes(BorrowedBytes{3, bytes}, &st);
  EXPECT_EQ(take_text(b), "\x01\x02\x03");

  CoreBuffer neg = ffi_torvex_dj_lib_buffer_from_bytes(BorrowedBytes{-1, bytes}, &st);
  EXPECT_EQ(neg.len, 0u);
  ASSERT_EQ(st.code, 2);
  EXPECT_EQ(take_text(st.error), "bytes length negative or overflowed");

  st = fresh_status();
  // Null data is refused when the length is 3 but accepted below when it is 0. The wording of the
  // refusal isn't fixed here; the error is just taken.
  ffi_torvex_dj_lib_buffer_from_bytes(BorrowedBytes{3, nullptr}, &st);
  EXPECT_EQ(st.code, 2);
  take_text(st.error);

  st = fresh_status();
  CoreBuffer empty = ffi_torvex_dj_lib_buffer_from_bytes(BorrowedBytes{0, nullptr}, &st);
  EXPECT_EQ(st.code, 0);
  EXPECT_EQ(empty.capacity, 0u);
}

TEST(BufferExports, ReserveGrowsKeepingTheBytesAndRefusesOverflow) {
  CoreCallStatus st = fresh_status();
  CoreBuffer b = text_arg("abc");
  // Room for zero more bytes needs no move, so the same pointer returns. From here on the returned
  // buffer is used in place of the one passed in.
  CoreBuffer same = ffi_torvex_dj_lib_buffer_reserve(b, 0, &st);
  EXPECT_EQ(same.data, b.data);
  CoreBuffer grown = ffi_torvex_dj_lib_buffer_reserve(same, 100, &st);
  ASSERT_EQ(st.code, 0);
  // The request counts beyond the present length: 3 + 100 = 103.
  EXPECT_GE(grown.capacity, 103u);
  EXPECT_EQ(grown.len, 3u);
  EXPECT_EQ(std::memcmp(grown.data, "abc", 3), 0);

  // Adding the length 3 to the largest 64-bit value would wrap round, so the request is refused.
  CoreBuffer over = ffi_torvex_dj_lib_buffer_reserve(grown, std::numeric_limits<std::uint64_t>::max(), &st);
  EXPECT_EQ(over.data, nullptr);
  ASSERT_EQ(st.code, 2);
  EXPECT_EQ(take_text(st.error), "capacity overflow");
}

TEST(BufferExports, FreeingAnEmptyBufferIsHarmlessAndABrokenOneFailsWithoutFreeing) {
  CoreCallStatus st = fresh_status();
  ffi_torvex_dj_lib_buffer_free(empty_buffer(), &st);
  EXPECT_EQ(st.code, 0);

  std::uint8_t local[4] = {};
  // Length 8 exceeds capacity 4, and the memory is a local array; the check has to come before any
  // attempt to free it.
  ffi_torvex_dj_lib_buffer_free(CoreBuffer{4, 8, local}, &st);
  ASSERT_EQ(st.code, 2);
  EXPECT_EQ(take_text(st.error), "buffer len exceeds its capacity");

  st = fresh_status();
  // A capacity of 4 with null data is refused as well, although the length of 0 fits.
  CoreBuffer r = ffi_torvex_dj_lib_buffer_reserve(CoreBuffer{4, 0, nullptr}, 1, &st);
  EXPECT_EQ(r.data, nullptr);
  EXPECT_EQ(st.code, 2);
  take_text(st.error);
}

// The plain C test compares the same number with TORVEX_CONTRACT_VERSION, so a new version has to
// be changed in both places.
TEST(BoundaryContract, TheContractVersionIs29) { EXPECT_EQ(ffi_torvex_dj_lib_contract_version(), 29u); }

}  // namespace
}  // namespace torvex::ffi::boundary
