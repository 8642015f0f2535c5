// The call machinery against the fake export table: errors and their texts,
// reading buffers, the status check, the buffer crossings and the one-time
// interface check.

#include "bindings/core_call.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <latch>
#include <stdexcept>
#include <thread>
#include <unordered_set>

#include "Torvex_DJ/bindings/recording_core.h"
#include "core_exports.h"
#include "support/fake_core.h"
#include "torvex_dj_ops.h"

namespace torvex::test {
namespace {

using bindings::BoundaryError;
using bindings::FfiError;
using bindings::FfiErrorCase;
using Case = BoundaryError::Case;

// For tests that cross into the fake export table. The plain TEST groups only build or read values
// and need no table.
class CoreCall : public BindingsTest {};

// ---- error texts --------------------------------------------------------------

TEST(FfiErrorText, ReadsAsCaseAndQuotedMessage) {
  const FfiError e(FfiErrorCase::InvalidArgument, "data_dir must not be empty");
  EXPECT_EQ(e.text_form(), "InvalidArgument(message: \"data_dir must not be empty\")");
  // The localized form is the text form with the module and type name in front.
  EXPECT_EQ(e.localized_description(), "Torvex_DJ.FfiError.InvalidArgument(message: \"data_dir must not be empty\")");
  EXPECT_STREQ(e.what(), e.text_form().c_str());
  EXPECT_EQ(bindings::error_text(e), e.text_form());
}

TEST(FfiErrorText, EscapesQuotesBackslashesAndControlCharacters) {
  const FfiError e(FfiErrorCase::AudioError, std::string("a\"b\\c\nd\te\x01 it's \xC3\xA9"));
  EXPECT_EQ(e.text_form(), "AudioError(message: \"a\\\"b\\\\c\\nd\\te\\u{1} it's \xC3\xA9\")");
  // The length is given because the text holds a zero byte, which would end it if it were read as
  // a C string. The four bytes are a, 0, b and 7F.
  EXPECT_EQ(bindings::quoted_literal(std::string_view("a\0b\x7F", 4)), "\"a\\0b\\u{7f}\"");
}

TEST(FfiErrorText, NamesEveryCase) {
  const std::pair<FfiErrorCase, const char*> cases[] = {
      {FfiErrorCase::NotInitialized, "NotInitialized"},     {FfiErrorCase::AlreadyInitialized, "AlreadyInitialized"},
      {FfiErrorCase::InvalidArgument, "InvalidArgument"},   {FfiErrorCase::EngineUnavailable, "EngineUnavailable"},
      {FfiErrorCase::DatabaseError, "DatabaseError"},       {FfiErrorCase::AudioError, "AudioError"},
      {FfiErrorCase::StateUnavailable, "StateUnavailable"},
  };
  for (const auto& [kind, name] : cases) {
    EXPECT_EQ(FfiError(kind, "m").text_form(), std::string(name) + "(message: \"m\")");
  }
}

TEST(FfiErrorValue, EqualsAndHashesByCaseAndMessage) {
  const FfiError a(FfiErrorCase::InvalidArgument, "x");
  EXPECT_EQ(a, FfiError(FfiErrorCase::InvalidArgument, "x"));
  EXPECT_FALSE(a == FfiError(FfiErrorCase::AudioError, "x"));
  EXPECT_FALSE(a == FfiError(FfiErrorCase::InvalidArgument, "y"));
  // Three values go in and two are equal, so the set keeps 2. This needs the hash to agree with
  // equality.
  std::unordered_set<FfiError> set{a, FfiError(FfiErrorCase::InvalidArgument, "x"),
                                   FfiError(FfiErrorCase::AudioError, "x")};
  EXPECT_EQ(set.size(), 2u);
}

// For these cases the text form is the bare name and the message is empty; the sentence is found
// only in the description. A core panic is checked apart because it carries a message of its own.
TEST(BoundaryErrorText, DescribesEveryCaseAndReadsAsItsName) {
  const std::tuple<Case, const char*, const char*> cases[] = {
      {Case::bufferOverflow, "bufferOverflow", "Reading the requested value would read past the end of the buffer"},
      {Case::incompleteData, "incompleteData", "The buffer still has data after lifting its containing value"},
      {Case::unexpectedOptionalTag, "unexpectedOptionalTag", "Unexpected optional tag; should be 0 or 1"},
      {Case::unexpectedEnumCase, "unexpectedEnumCase", "Raw enum value doesn't match any cases"},
      {Case::unexpectedNullPointer, "unexpectedNullPointer", "Raw pointer value was null"},
      {Case::unexpectedCallStatusCode, "unexpectedCallStatusCode", "Unexpected CoreCallStatus code"},
      {Case::unexpectedCallError, "unexpectedCallError", "CALL_ERROR but no errorClass specified"},
      {Case::unexpectedStaleHandle, "unexpectedStaleHandle", "The object in the handle map has been dropped already"},
  };
  for (const auto& [kind, name, description] : cases) {
    const BoundaryError e(kind);
    EXPECT_EQ(e.text_form(), name);
    EXPECT_EQ(e.description(), description);
    EXPECT_EQ(bindings::error_text(e), name);
    EXPECT_TRUE(e.message().empty());
  }
  const auto panic = BoundaryError::corePanic("bad \"state\"");
  EXPECT_EQ(panic.kind(), Case::corePanic);
  EXPECT_EQ(panic.message(), "bad \"state\"");
  EXPECT_EQ(panic.description(), "bad \"state\"");
  // The description gives the message raw, while the text form quotes it and escapes the quotes
  // inside.
  EXPECT_EQ(panic.text_form(), "corePanic(\"bad \\\"state\\\"\")");
}

TEST(ErrorText, FallsBackToWhatForOtherExceptions) {
  EXPECT_EQ(bindings::error_text(std::runtime_error("plain")), "plain");
}

// ---- UTF-8 from the core ------------------------------------------------------------

TEST(Utf8FromCore, ReplacesEachMalformedSubpartWithOneReplacementCharacter) {
  // U+FFFD, the replacement character, in its three UTF-8 bytes.
  const std::string r = "\xEF\xBF\xBD";
  // A cut-off sequence counts as one fault as far as its bytes were a valid start: E2 82 before x
  // gives one replacement. C0 can never start a sequence and A0 may not follow ED, so in those
  // rows each byte is a fault of its own. Some literals are split because a hex escape would
  // otherwise take the following letter as another digit.
  const std::pair<std::string, std::string> cases[] = {
      {"plain ascii", "plain ascii"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5"},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"\xC3", r},  // truncated at the end
      {"\xE2\x82"
       "x",
       r + "x"},                            // truncated three-byte sequence: one replacement
      {"\xC0\xAF", r + r},                  // overlong: each byte
      {"\xED\xA0\x80", r + r + r},          // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\x80\x80", r + r},                  // lone continuation bytes
      {"\xF0\x9F\x8E"
       "A",
       r + "A"},
  };
  for (const auto& [in, out] : cases) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(in.data());
    EXPECT_EQ(bindings::decode_utf8_lossy({p, in.size()}), out) << testing::PrintToString(in);
  }
}

// ---- reading buffers ------------------------------------------------------------------

TEST(BufferReaderReads, BigEndianValuesInPlaceAndRefusesToReadPastTheEnd) {
  // Two four-byte integers, 0x0000012C for 300 and 0xFFFFFFFE for -2, then the letters a and b.
  const Bytes bytes = {0x00, 0x00, 0x01, 0x2C, 0xFF, 0xFF, 0xFF, 0xFE, 0x61, 0x62};
  bindings::BufferReader reader{std::span<const std::uint8_t>(bytes)};
  EXPECT_EQ(reader.readInt(), 300);
  EXPECT_EQ(reader.readInt(), -2);
  const auto ab = reader.readBytes(2);
  EXPECT_EQ(ab.data(), bytes.data() + 8);  // a view, not a copy
  EXPECT_EQ(reader.offset(), 10u);
  EXPECT_EQ(boundary_case_of([&] { reader.readInt(); }), Case::bufferOverflow);
  // A refused read leaves the position where it was, here at the end.
  EXPECT_EQ(reader.offset(), 10u);
}

TEST(BufferReaderReads, RefusesNegativeAndOversizedCountsWithoutMoving) {
  const Bytes bytes = {1, 2, 3};
  bindings::BufferReader reader{std::span<const std::uint8_t>(bytes)};
  // A negative count must be refused as such. Turned into an unsigned size it would become huge,
  // and a careless bounds sum could wrap round.
  EXPECT_EQ(boundary_case_of([&] { reader.readBytes(-1); }), Case::bufferOverflow);
  EXPECT_EQ(boundary_case_of([&] { reader.readBytes(4); }), Case::bufferOverflow);
  EXPECT_EQ(reader.offset(), 0u);
  // After both refusals the three bytes can still be read in full, and a count equal to what is
  // left is allowed.
  EXPECT_EQ(reader.readBytes(3).size(), 3u);
}

// ---- converters --------------------------------------------------------------------

TEST_F(CoreCall, FloatListLiftsAndReleasesItsBuffer) {
  const auto frees = fake_free_calls();
  // The count 1 comes first, then 3F 80 00 00, which is 1.0 as a big-endian float.
  EXPECT_EQ(bindings::FloatListConverter::lift(fake_buffer({0x00, 0x00, 0x00, 0x01, 0x3F, 0x80, 0x00, 0x00})),
            std::vector<float>{1.0f});
  // Lifting takes over the buffer, so the converter releases it and the caller must not.
  EXPECT_EQ(fake_free_calls(), frees + 1);
}

TEST_F(CoreCall, MalformedListsFailAndStillReleaseTheirBuffer) {
  const std::pair<Bytes, Case> cases[] = {
      {{0x00, 0x00, 0x00, 0x02, 0x3F, 0x80, 0x00, 0x00}, Case::bufferOverflow},        // count 2, one value
      {{0x7F, 0xFF, 0xFF, 0xFF, 0x3F, 0x80, 0x00, 0x00}, Case::bufferOverflow},        // huge count: no allocation
      {{0xFF, 0xFF, 0xFF, 0xFF}, Case::bufferOverflow},                                // negative count
      {{0x00, 0x00, 0x00}, Case::bufferOverflow},                                      // no whole count
      {{0x00, 0x00, 0x00, 0x01, 0x3F, 0x80, 0x00, 0x00, 0x00}, Case::incompleteData},  // one byte more
  };
  for (const auto& [bytes, kind] : cases) {
    // Read afresh for each row, so a leak or a double release shows in the row that caused it.
    const auto frees = fake_free_calls();
    EXPECT_EQ(boundary_case_of([&] { bindings::FloatListConverter::lift(fake_buffer(bytes)); }), kind)
        << testing::PrintToString(bytes);
    EXPECT_EQ(fake_free_calls(), frees + 1);
  }
}

TEST_F(CoreCall, OptionalsAndListsReadBackWhatTheyWrite) {
  using namespace bindings;
  // The converter is passed only for its type; write and lift are static. Lifting takes the whole
  // buffer, so a value written with a byte too many fails as well. This shows that the two
  // directions agree, while the byte layout is held by the tests with literal bytes.
  const auto round_trip = [](auto converter, auto value) {
    ByteSink sink;
    decltype(converter)::write(value, sink);
    return decltype(converter)::lift(fake_buffer(sink)) == value;
  };
  EXPECT_TRUE(round_trip(OptionalBoolConverter{}, std::optional<bool>(true)));
  EXPECT_TRUE(round_trip(OptionalUInt8Converter{}, std::optional<std::uint8_t>(255)));
  EXPECT_TRUE(round_trip(OptionalUInt32Converter{}, std::optional<std::uint32_t>(300)));
  // The smallest 64-bit value has only its sign bit set, so a slip in sign or byte order would
  // change it.
  EXPECT_TRUE(round_trip(OptionalInt64Converter{}, std::optional<std::int64_t>(INT64_MIN)));
  EXPECT_TRUE(round_trip(OptionalDoubleConverter{}, std::optional<double>(-0.5)));
  EXPECT_TRUE(round_trip(OptionalStringConverter{}, std::optional<std::string>("h\xC3\xA9")));
  // An empty optional must come back empty, not as an empty string.
  EXPECT_TRUE(round_trip(OptionalStringConverter{}, std::optional<std::string>()));
  EXPECT_TRUE(round_trip(Int64ListConverter{}, std::vector<std::int64_t>{-1, 0, 1}));
  EXPECT_TRUE(round_trip(FloatListConverter{}, std::vector<float>{}));
  EXPECT_TRUE(round_trip(FfiErrorConverter{}, FfiError(FfiErrorCase::StateUnavailable, "s")));
}

TEST_F(CoreCall, AnOptionalTagOtherThanZeroOrOneIsRefused) {
  // The tag byte is 2. It is refused before any value is looked for, so the fault is the tag and
  // not a short buffer.
  EXPECT_EQ(boundary_case_of([] { bindings::OptionalBoolConverter::lift(fake_buffer({0x02})); }),
            Case::unexpectedOptionalTag);
}

// The error buffers of a status 1, lifted by the handler every fallible
// operation passes.
TEST_F(CoreCall, ErrorBuffersLiftAsTheirFfiErrorOrTheirBoundaryFault) {
  // Each row sets either the error or the fault, and that choice picks the branch in the loop
  // below.
  struct Row {
    Bytes bytes;
    std::optional<FfiError> error;
    std::optional<Case> fault;
  };
  // The layout is a four-byte case number, a four-byte length and the text. In the first row 3 is
  // InvalidArgument, 2 is the length and 68 69 is "hi". Case numbers run from 1 to 7, so 0 and 8
  // are refused. A length of 3 with two bytes left overflows, and a byte left over after the text
  // is incomplete data.
  const Row rows[] = {
      {{0, 0, 0, 3, 0, 0, 0, 2, 0x68, 0x69}, FfiError(FfiErrorCase::InvalidArgument, "hi"), {}},
      {{0, 0, 0, 0, 0, 0, 0, 2, 0x68, 0x69}, {}, Case::unexpectedEnumCase},
      {{0, 0, 0, 8, 0, 0, 0, 2, 0x68, 0x69}, {}, Case::unexpectedEnumCase},
      {{0, 0, 0, 3, 0, 0, 0, 2, 0x68, 0x69, 0x00}, {}, Case::incompleteData},
      {{0, 0, 0, 3, 0, 0, 0, 3, 0x68, 0x69}, {}, Case::bufferOverflow},
      {{0, 0, 0, 3, 0x7F, 0xFF, 0xFF, 0xFF, 0x68}, {}, Case::bufferOverflow},
      {{0, 0, 0, 3, 0xFF, 0xFF, 0xFF, 0xFE, 0x68}, {}, Case::bufferOverflow},
      {{0, 0, 0, 3, 0, 0}, {}, Case::bufferOverflow},
      {{0, 0, 0, 6, 0, 0, 0, 2, 0x68, 0xFF}, FfiError(FfiErrorCase::AudioError, "h\xEF\xBF\xBD"), {}},
      {{0, 0, 0, 7, 0, 0, 0, 0}, FfiError(FfiErrorCase::StateUnavailable, ""), {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.bytes));
    answer() = Answer{1, row.bytes, {}};
    const auto frees = fake_free_calls();
    if (row.error) {
      // Caught by hand rather than with a throw macro, because the case and message are compared
      // too. An exception of another type leaves the test and fails it.
      try {
        bindings::ffiDeckPlay("a");
        ADD_FAILURE() << "no error";
      } catch (const FfiError& e) {
        EXPECT_EQ(e, *row.error);
      }
    } else {
      EXPECT_EQ(boundary_case_of([] { bindings::ffiDeckPlay("a"); }), row.fault);
    }
    // The deck buffer went to the core; the error buffer was released once.
    EXPECT_EQ(fake_free_calls(), frees + 1);
  }
}

TEST_F(CoreCall, EveryWireVariantSelectsItsCase) {
  // The numbers on the wire are the enumerators' own values, so reordering FfiErrorCase would
  // break the mapping even though the names still matched.
  for (std::int32_t variant = 1; variant <= 7; ++variant) {
    answer() = Answer{1, encoded_ffi_error(variant, "m"), {}};
    try {
      bindings::ffiDeckPlay("a");
      ADD_FAILURE() << "no error";
    } catch (const FfiError& e) {
      EXPECT_EQ(static_cast<std::int32_t>(e.kind()), variant);
      EXPECT_EQ(e.message(), "m");
    }
  }
}

// ---- the status check -----------------------------------------------------------

TEST_F(CoreCall, UnexpectedFailuresArriveAsCorePanicWithTheCoresText) {
  // A panic's buffer is bare text, with no case number or length in front. An empty one gets a
  // fixed sentence, and the lone C3, the start of a sequence cut short, becomes a replacement
  // character.
  const std::pair<Bytes, std::string> cases[] = {
      {{}, "The core panicked without a message"},
      {{0x78}, "x"},
      {{0x62, 0xC3}, "b\xEF\xBF\xBD"},
  };
  for (const auto& [bytes, message] : cases) {
    answer() = Answer{2, bytes, {}};
    try {
      bindings::ffiDeckPlay("a");
      ADD_FAILURE() << "no error";
    } catch (const BoundaryError& e) {
      EXPECT_EQ(e.kind(), Case::corePanic);
      EXPECT_EQ(e.message(), message);
    }
  }
}

TEST_F(CoreCall, AnEmptyErrorBufferIsStillReleased) {
  const auto frees = fake_free_calls();
  answer() = Answer{2, {}, {}};
  // No text is passed here, and the error buffer holds no bytes, yet it still has to go back to
  // the core once.
  EXPECT_EQ(boundary_case_of([] { bindings::ffiSetOutputDevice(std::nullopt); }), Case::corePanic);
  EXPECT_EQ(fake_free_calls(), frees + 1);
}

TEST_F(CoreCall, StatusCodesOutsideTheTableAreUnexpected) {
  // The table covers 0 to 3, so 4 is the first code past it. The code is a signed byte, and -1
  // must not pass for a valid one.
  for (const std::int8_t code : {std::int8_t{4}, std::int8_t{-1}, std::int8_t{127}}) {
    answer() = Answer{code, {}, {}};
    EXPECT_EQ(boundary_case_of([] { bindings::ffiDeckPlay("a"); }), Case::unexpectedCallStatusCode) << int{code};
  }
}

TEST_F(CoreCall, StatusOneWithoutAHandlerReleasesTheBufferAndIsAnUnexpectedCallError) {
  CoreCallStatus status{1, fake_buffer(encoded_ffi_error(3, "hi"))};
  // With no handler nothing can turn the bytes into an FfiError, so the "hi" inside does not reach
  // the caller and a boundary fault is raised instead.
  EXPECT_EQ(boundary_case_of([&] { bindings::checkCallStatus(status, nullptr); }), Case::unexpectedCallError);
}

TEST_F(CoreCall, StatusZeroReturnsWithoutTouchingAnything) {
  CoreCallStatus status{0, CoreBuffer{0, 0, nullptr}};
  const auto frees = fake_free_calls();
  // The handler is given but must not run: on success there is no error to lift and the null
  // buffer is not released.
  bindings::checkCallStatus(status, &bindings::FfiErrorConverter::lift);
  EXPECT_EQ(fake_free_calls(), frees);
}

// ---- fatal stops ----------------------------------------------------------------------

TEST_F(CoreCall, CancelledStopsTheProcessEvenForAnOperationThatCanFail) {
  // Status 3 is not turned into an exception, although ffiDeckPlay can throw for statuses 1 and 2.
  answer() = Answer{3, {}, {}};
  EXPECT_DEATH(bindings::ffiDeckPlay("a"), "fatal error: Cancellation not supported yet");
}

TEST_F(CoreCall, StatusOneFromAnOperationThatCannotFailStopsTheProcess) {
  answer() = Answer{1, encoded_ffi_error(3, "hi"), {}};
  // The snapshot has no way to report an error to its caller, so even a well-formed one ends the
  // process, with the operation and the fault named in the output.
  EXPECT_DEATH(bindings::ffiSessionSnapshot(), "ffi_session_snapshot cannot fail.*unexpectedCallError");
}

TEST_F(CoreCall, APanicInAnOperationThatCannotFailStopsTheProcessNamingIt) {
  answer() = Answer{2, {0x62, 0x6F, 0x6F, 0x6D}, {}};
  // The bytes spell "boom". The two dots in the pattern stand for the opening bracket and quote of
  // the panic's text form, which saves escaping them.
  EXPECT_DEATH(bindings::ffiWakewordStop(), "ffi_wakeword_stop cannot fail.*corePanic..boom");
}

TEST_F(CoreCall, AMalformedMeterListStopsTheProcess) {
  // The call itself succeeds here; it is the result that is malformed, with a count of 2 and a
  // single float. A failed lift is as fatal as a failed call for an operation that cannot fail.
  answer().result = Bytes{0x00, 0x00, 0x00, 0x02, 0x3F, 0x80, 0x00, 0x00};
  EXPECT_DEATH(bindings::ffiVu(), "ffi_vu cannot fail.*bufferOverflow");
}

TEST_F(CoreCall, AFailedBufferCreationStopsTheProcess) {
  // The table is changed inside the death statement, so the change happens in the child process
  // and the other tests keep a working one.
  EXPECT_DEATH(
      {
        fake().buffer_from_bytes = [](BorrowedBytes, CoreCallStatus* status) {
          fake_fail(status, 2, std::string_view("no memory"));
          return CoreBuffer{};
        };
        bindings::ffiDeckPlay("a");
      },
      "creating a core buffer failed: corePanic..no memory");
}

TEST_F(CoreCall, AFailedBufferReleaseStopsTheProcess) {
  // The result is the text "{}", so the call and its answer are sound and only the release fails,
  // with a code outside the table.
  answer().result = Bytes{0x7B, 0x7D};
  EXPECT_DEATH(
      {
        fake().buffer_free = [](CoreBuffer, CoreCallStatus* status) { status->code = 9; };
        bindings::ffiSessionSnapshot();
      },
      "releasing a core buffer failed: unexpectedCallStatusCode");
}

TEST_F(CoreCall, ATextOrListTooLongForTheBoundaryStopsTheProcess) {
  const auto write_count_past_the_limit = [] {
    bindings::ByteSink sink;
    // Calls the count writer directly, since going through an operation would need a text of
    // 2147483648 bytes. Counts cross as signed four-byte integers, so that value, one past the
    // largest, would arrive negative.
    bindings::detail::put_count(std::size_t{INT32_MAX} + 1, sink);
  };
  EXPECT_DEATH(write_count_past_the_limit(), "too large to hand to the core");
}

TEST_F(CoreCall, AnOperationMissingFromTheTableStopsTheProcess) {
  EXPECT_DEATH(
      {
        fake().fn.ffi_deck_stop = nullptr;
        bindings::ffiDeckStop("a");
      },
      "no export for ffi_deck_stop");
}

// ---- the interface check --------------------------------------------------------------
//
// Each runs its statement in a fresh process (threadsafe death tests), where
// the first crossing has not happened yet. A fatal stop aborts (SIGABRT); a
// read that must not happen exits with its own code instead, which fails the
// expectation.

std::size_t index_of(std::string_view name) {
  const auto expected = bindings::expected_checksums();
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (expected[i].name == name) return i;
  }
  std::abort();
}

TEST_F(CoreCall, ChecksumsAreHeldInAlphabeticalOrder) {
  const auto expected = bindings::expected_checksums();
  ASSERT_EQ(expected.size(), bindings::kOperationCount);
  ASSERT_EQ(bindings::checksum_slots().size(), bindings::kOperationCount);
  for (std::size_t i = 1; i < expected.size(); ++i) {
    // The comparison is strict, so a name listed twice fails as well as one out of order.
    EXPECT_LT(std::string_view(expected[i - 1].name), std::string_view(expected[i].name));
  }
}

// The order under test is version, then checksums, then buffers. Creating a buffer would exit with
// 3 and reading a checksum with 4, and neither counts as being killed by SIGABRT.
TEST_F(CoreCall, AnotherContractVersionStopsTheFirstCrossingBeforeAnythingElse) {
  EXPECT_EXIT(
      {
        fake().contract_version = [] { return 28u; };
        fake().buffer_from_bytes = [](BorrowedBytes, CoreCallStatus*) -> CoreBuffer { std::_Exit(3); };
        for (const auto slot : bindings::checksum_slots()) {
          // Each slot is a pointer to a member of the checksum table. The entries are plain
          // function pointers, so the lambdas put into them cannot capture anything.
          fake().checksum.*slot = []() -> std::uint16_t { std::_Exit(4); };
        }
        bindings::ffiDeckPlay("a");
      },
      testing::KilledBySignal(SIGABRT), "contract version mismatch.*core answers 28.*clean rebuild");
}

TEST_F(CoreCall, OneDifferingChecksumOfAnOperationNeverCalledStopsTheFirstCrossing) {
  EXPECT_EXIT(
      {
        const auto slots = bindings::checksum_slots();
        const std::size_t at = index_of("ffi_midi_events");
        fake().checksum.*slots[at] = []() -> std::uint16_t {
          return static_cast<std::uint16_t>(bindings::expected_checksums()[index_of("ffi_midi_events")].value ^ 1);
        };
        // The check stops at the first difference: later checksums are not read.
        fake().checksum.*slots[at + 1] = []() -> std::uint16_t { std::_Exit(5); };
        fake().buffer_from_bytes = [](BorrowedBytes, CoreCallStatus*) -> CoreBuffer { std::_Exit(3); };
        bindings::ffiDeckPlay("a");
      },
      testing::KilledBySignal(SIGABRT), "API checksum mismatch.*ffi_midi_events.*clean rebuild");
}

TEST_F(CoreCall, ABufferCrossingAloneRunsTheInterfaceCheck) {
  EXPECT_EXIT(
      {
        fake().contract_version = [] { return 30u; };
        bindings::releaseCoreBuffer(CoreBuffer{0, 0, nullptr});
      },
      testing::KilledBySignal(SIGABRT), "contract version mismatch");
}

TEST_F(CoreCall, InstallingATableAfterTheFirstCrossingIsRefused) {
  answer().result = Bytes{0x7B, 0x7D};
  EXPECT_DEATH(
      {
        bindings::ffiSessionSnapshot();
        bindings::use_core_exports(fake());
      },
      "use_core_exports.. after the first core crossing");
}

TEST_F(CoreCall, ConcurrentFirstCallsReadTheContractVersionOnce) {
  // Set before the death statement, and still in force in the child, because a threadsafe death
  // test runs the test again from its start up to that statement.
  answer().result = Bytes{0x7B, 0x7D};
  EXPECT_EXIT(
      {
        constexpr int kThreads = 16;
        std::latch start(kThreads);
        std::vector<std::thread> threads;
        std::atomic<int> right{0};
        for (int i = 0; i < kThreads; ++i) {
          threads.emplace_back([&] {
            // Holds each thread until the sixteenth arrives, so that the first calls overlap as
            // closely as possible.
            start.arrive_and_wait();
            // Counting right answers shows that threads which lost the race waited for the check
            // and then got a whole result, not a half-ready one.
            if (bindings::ffiSessionSnapshot() == "{}") right.fetch_add(1);
          });
        }
        for (auto& t : threads) t.join();
        const bool once = fake_contract_version_reads() == 1 && right.load() == kThreads;
        std::_Exit(once && fake_live_buffers() == 0 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace torvex::test
