/*
 * Checks how deck plays, autopilot events and announcements become chapters of the running set.
 * The collector is shared by the process: session_begin ties it to a tap, the stamping calls add
 * to it, and session_take ends the set and hands the chapters over. Chapter times come from the
 * frames the tap has captured, not from a wall clock, so the tests move time forward by writing
 * silence.
 */
#include "set_recording/markers.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <vector>

namespace torvex::set_recording::markers {
namespace {

using chapters::ChapterKind;

// Drives the tap's frames captured by writing silence through it.
class MarkersTest : public ::testing::Test {
 protected:
  // The tap is armed before the set begins, since the frames it captures are the clock for the
  // stamps.
  void SetUp() override {
    tap_ = std::make_shared<ring::CaptureTap>();
    tap_->begin();
    session_begin(tap_);
  }
  // Ends the set even when a test returned early; the collector is global and would carry its
  // chapters into the next test.
  void TearDown() override { (void)session_take(); }

  // Advances the recording clock to `seconds` (ring drained as it goes).
  void at_seconds(std::uint64_t seconds) {
    // The target is counted from the start of the set, not from the last call, so a time already
    // reached writes nothing. For 3 s it is 144000 frames: 35 full buffers and a last one of 640.
    // Draining after each write keeps the ring from filling up.
    const std::uint64_t target = seconds * 48000;
    std::vector<float> buf(2 * 4096, 0.0f);
    std::vector<float> out(2 * 4096);
    while (tap_->frames_captured() < target) {
      const std::uint64_t n = std::min<std::uint64_t>(4096, target - tap_->frames_captured());
      tap_->write(std::span<const float>(buf.data(), n * 2), 2, tap_->current_generation());
      tap_->drain(out, 4096);
    }
  }

  std::shared_ptr<ring::CaptureTap> tap_;
};

// Uses no fixture, so no set is begun here, and the first take clears one that might be left over.
TEST(Markers, StampingWithoutARunningSetChangesNothing) {
  (void)session_take();
  deck_audible("a", "/m/x.flac");
  announce_playing("hello");
  on_autopilot_event("prep_incoming", nlohmann::json::object());
  EXPECT_EQ(stamp_count(), 0u);
  EXPECT_TRUE(session_take().empty());
}

// Only a repeat of the last stamped path is ignored. X coming back after Y is a new chapter, so a
// set may list the same track twice.
TEST_F(MarkersTest, SameTrackTwiceGivesOneChapterAndXYXGivesThree) {
  deck_audible("a", "X");
  deck_audible("a", "X");
  EXPECT_EQ(stamp_count(), 1u);
  deck_audible("b", "Y");
  deck_audible("a", "X");
  auto list = session_take();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].track_path, "X");
  EXPECT_EQ(list[1].track_path, "Y");
  EXPECT_EQ(list[2].deck, "a");
  EXPECT_EQ(list[2].source, "deck_play");
}

TEST_F(MarkersTest, OpeningChapterStartsAtZeroAndPlaysAreTimedByCapturedFrames) {
  stamp_opening("a", "/m/open.flac");
  at_seconds(3);
  deck_audible("b", "/m/next.flac");
  auto list = session_take();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].source, "record_start");
  EXPECT_EQ(list[0].start_ms, 0u);
  // 3 s of silence are 144000 captured frames, and 144000 * 1000 / 48000 is 3000 ms.
  EXPECT_EQ(list[1].start_ms, 3000u);
  EXPECT_EQ(list[1].title, "");
}

// One way for a transition to end, with the start time and source that the held play must then
// get.
struct HeldPlayCase {
  const char* end_event;
  nlohmann::json detail;
  std::uint64_t start_ms;
  const char* source;
};

// After prep_incoming a deck play is held back until the transition ends. A completed swap moves
// the chapter to the swap at 75 s; an end without a swap leaves it at 60 s, when the deck became
// audible.
TEST_F(MarkersTest, HeldPlayIsStampedAtTheSwapOrAtItsOwnTime) {
  const std::vector<HeldPlayCase> cases = {
      {"bass_swap", nlohmann::json::object(), 75000, "transition_midpoint"},
      {"stem_swap", {{"phase", "full_swap"}}, 75000, "transition_midpoint"},
      {"transition_done", nlohmann::json::object(), 60000, "deck_play"},
      {"abort", nlohmann::json::object(), 60000, "deck_play"},
      {"override_detected", nullptr, 60000, "deck_play"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.end_event);
    // Arming the tap again sets its clock back to zero. Otherwise it would still stand at 75 s
    // from the previous round and at_seconds(60) would do nothing.
    tap_->begin();
    session_begin(tap_);
    on_autopilot_event("prep_incoming", nlohmann::json::object());
    at_seconds(60);
    deck_audible("b", "/m/in.flac");
    EXPECT_EQ(stamp_count(), 1u);  // the held play counts
    at_seconds(75);
    on_autopilot_event(c.end_event, c.detail);
    auto list = session_take();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].start_ms, c.start_ms);
    EXPECT_EQ(list[0].source, c.source);
    EXPECT_EQ(list[0].deck, "b");
  }
}

// Only a stem_swap whose phase is full_swap ends the hold; another phase, a missing phase or an
// unknown event leaves the play pending.
TEST_F(MarkersTest, StemSwapWithoutFullSwapPhaseAndInterruptionsWithoutHoldDoNothing) {
  on_autopilot_event("prep_incoming", nlohmann::json::object());
  deck_audible("b", "/m/in.flac");
  on_autopilot_event("stem_swap", {{"phase", "vocals"}});
  on_autopilot_event("stem_swap", nlohmann::json::object());
  on_autopilot_event("something_else", nlohmann::json::object());
  EXPECT_EQ(stamp_count(), 1u);
  // Looks into the live session, because session_take would stamp the pending play and hide
  // whether it was still held.
  auto c = collector();
  EXPECT_TRUE(c->session->pending.has_value());
  EXPECT_TRUE(c->session->chapters.empty());
}

TEST_F(MarkersTest, PausedWithoutHoldChangesNothing) {
  deck_audible("a", "/m/a.flac");
  on_autopilot_event("paused", nlohmann::json::object());
  EXPECT_EQ(stamp_count(), 1u);
}

// A swap with no held play still marks a transition, but the track is unknown, so the chapter has
// no path. It also clears the last path, so a.flac is stamped again and the list has three
// entries.
TEST_F(MarkersTest, SwapWithNothingPendingStampsAnUntitledChapterAndClearsLastPath) {
  deck_audible("a", "/m/a.flac");
  at_seconds(10);
  on_autopilot_event("bass_swap", nlohmann::json::object());
  deck_audible("a", "/m/a.flac");
  auto list = session_take();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_FALSE(list[1].track_path);
  EXPECT_EQ(list[1].source, "transition_midpoint");
  EXPECT_EQ(list[2].track_path, "/m/a.flac");
}

// Only one play is held at a time, so second.flac replaces first.flac. Taking the session stamps
// it with its own 8000 ms, although the marker at 12000 ms was added earlier, and sorting then
// puts it in front.
TEST_F(MarkersTest, SecondPendingPlayReplacesTheFirstAndPendingIsStampedAtStopThenSorted) {
  at_seconds(5);
  on_autopilot_event("prep_incoming", nlohmann::json::object());
  deck_audible("b", "/m/first.flac");
  at_seconds(8);
  deck_audible("b", "/m/second.flac");
  at_seconds(12);
  announce_playing("Big up");
  auto list = session_take();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].track_path, "/m/second.flac");
  EXPECT_EQ(list[0].start_ms, 8000u);
  EXPECT_EQ(list[1].kind, ChapterKind::Marker);
  EXPECT_EQ(list[1].start_ms, 12000u);
}

// The limit counts characters, not bytes: 120 two-byte letters make 240 bytes, and a cut at 120
// bytes would keep only 60. Repeated announcements are all kept, unlike repeated plays.
TEST_F(MarkersTest, AnnouncementTitlesAreTrimmedCutTo120CharactersOrDefaulted) {
  std::string long_text;
  for (int i = 0; i < 200; ++i) long_text += "\xc3\xa9";  // é, two bytes each
  announce_playing("  " + long_text + "  ");
  announce_playing("   ");
  announce_playing("same");
  announce_playing("same");
  auto list = session_take();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].title.size(), 240u);
  EXPECT_EQ(list[1].title, "MC announce");
  EXPECT_EQ(list[1].source, "announce");
  EXPECT_FALSE(list[1].deck);
  EXPECT_EQ(list[3].title, "same");
}

}  // namespace
}  // namespace torvex::set_recording::markers
