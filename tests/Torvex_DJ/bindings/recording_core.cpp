/*
 * The fake core operations work on two process-wide records: what the calls delivered, and the
 * answer the test wants back. An operation moves its arguments into the first record, with
 * buffers, integers and reals in separate lists, and only then looks at the answer, so the
 * arguments are recorded even when the call is set to fail. The fixture installs the operations
 * and clears both records before a test, then compares the live buffer count with the one it took
 * at the start.
 */
#include "Torvex_DJ/bindings/recording_core.h"

namespace torvex::test {

namespace {

// Buffer parameters go through here once each, in parameter order, because the tests find an
// argument by its index.
void take(CoreBuffer buffer) { received().buffers.push_back(fake_take_bytes(buffer)); }

// Applies the test's answer to the status; true when the call succeeds.
bool respond(CoreCallStatus* status) {
  if (answer().code == 0) return true;
  fake_fail(status, answer().code, answer().error);
  return false;
}

// A failure and a success without a result both hand back the null buffer, so only the status
// tells them apart.
CoreBuffer respond_with_buffer(CoreCallStatus* status) {
  if (!respond(status) || !answer().result) return CoreBuffer{0, 0, nullptr};
  return fake_buffer(*answer().result);
}

}  // namespace

// The operations capture nothing, so they reach the shared record through this function.
Received& received() {
  static Received r;
  return r;
}

Answer& answer() {
  static Answer a;
  return a;
}

void install_recording_ops(CoreExports& t) {
  t.fn.ffi_deck_play = [](CoreBuffer deck, CoreCallStatus* s) {
    take(deck);
    respond(s);
  };
  t.fn.ffi_deck_seek = [](CoreBuffer deck, double seconds, CoreCallStatus* s) {
    take(deck);
    received().reals.push_back(seconds);
    respond(s);
  };
  t.fn.ffi_deck_load = [](CoreBuffer deck, CoreBuffer path, std::int8_t autoplay, CoreCallStatus* s) {
    take(deck);
    take(path);
    received().ints.push_back(autoplay);
    respond(s);
  };
  t.fn.ffi_clip_launch = [](std::uint8_t slot, CoreBuffer velocity, CoreCallStatus* s) {
    received().ints.push_back(slot);
    take(velocity);
    respond(s);
  };
  t.fn.ffi_clip_set_volume = [](std::uint8_t slot, float value, CoreCallStatus* s) {
    received().ints.push_back(slot);
    received().reals.push_back(value);
    respond(s);
  };
  t.fn.ffi_crate_create = [](CoreBuffer name, CoreBuffer parent, CoreCallStatus* s) -> std::int64_t {
    take(name);
    take(parent);
    // A negative id shows that the sign survives the way back; 0 is just a filler beside a failure
    // status.
    return respond(s) ? -7 : 0;
  };
  t.fn.ffi_crate_query = [](CoreBuffer rules, CoreBuffer limit, CoreCallStatus* s) {
    take(rules);
    take(limit);
    return respond_with_buffer(s);
  };
  t.fn.ffi_crate_add_tracks = [](std::int64_t crate, CoreBuffer ids, CoreCallStatus* s) {
    received().ints.push_back(crate);
    take(ids);
    respond(s);
  };
  t.fn.ffi_deck_roll = [](CoreBuffer deck, CoreBuffer enabled, CoreBuffer period, CoreBuffer mix, CoreCallStatus* s) {
    take(deck);
    take(enabled);
    take(period);
    take(mix);
    respond(s);
  };
  t.fn.ffi_deck_filter = [](CoreBuffer deck, CoreBuffer enabled, CoreBuffer type, CoreBuffer cutoff,
                            CoreBuffer resonance, CoreCallStatus* s) {
    take(deck);
    take(enabled);
    take(type);
    take(cutoff);
    take(resonance);
    respond(s);
  };
  t.fn.ffi_set_output_device = [](CoreBuffer name, CoreCallStatus* s) {
    take(name);
    respond(s);
  };
  t.fn.ffi_prep_job_cancel = [](std::uint64_t job, CoreCallStatus* s) {
    received().u64s.push_back(job);
    respond(s);
  };
  t.fn.ffi_prep_import_start = [](CoreBuffer folders, CoreCallStatus* s) -> std::uint64_t {
    take(folders);
    // The largest value would not survive a detour through a signed or narrower type.
    return respond(s) ? UINT64_MAX : 0;
  };
  t.fn.ffi_library_search = [](CoreBuffer query, CoreCallStatus* s) {
    take(query);
    return respond_with_buffer(s);
  };
  t.fn.ffi_session_snapshot = [](CoreCallStatus* s) { return respond_with_buffer(s); };
  t.fn.ffi_vu = [](CoreCallStatus* s) { return respond_with_buffer(s); };
  t.fn.ffi_master_limiter_gain_reduction_db = [](CoreCallStatus* s) { return respond(s) ? -3.25f : 0.0f; };
  t.fn.ffi_wakeword_stop = [](CoreCallStatus* s) { respond(s); };
}

void BindingsTest::SetUp() {
  // Death tests start a fresh process for their statement: a fatal stop of
  // the interface check needs a process where no crossing has happened yet.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  fake_ = &install_fake_core();
  install_recording_ops(*fake_);
  // Both records outlive a test, so leftovers would shift the buffer indexes or fail the next
  // call.
  received() = Received{};
  answer() = Answer{};
  // Taken as a baseline, so TearDown compares against this count and not against zero.
  live_at_start_ = fake_live_buffers();
}

void BindingsTest::TearDown() { EXPECT_EQ(fake_live_buffers(), live_at_start_) << "a buffer was not freed"; }

}  // namespace torvex::test
