// When a transition is announced and what is said; where the outro begins
// and how long the fade is.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "autopilot/autopilot.h"

namespace torvex::autopilot {
namespace {

// Tests the autopilot's timing and wording rules as plain function calls on made-up times, tracks
// and deck snapshots, with no engine or worker running. The first tests take a transition's number
// to whether it is announced and in which words. The last follows a track's length and tempo to
// the start of its outro, and the room left after a boundary to the fade's length in beats.
TrackBrief brief(std::string artist, std::string title) {
  TrackBrief b;
  b.artist = std::move(artist);
  b.title = std::move(title);
  return b;
}

// Transitions count from zero, so the first is announced under Every3rd. Hourly goes by the time
// since the last announcement: none yet means due, 3599 s is too early and 3600 s is enough.
TEST(AutopilotCadence, EveryThirdAnnouncesTransitionsZeroThreeSixAndHourlyOncePerHour) {
  const TimePoint t0 = std::chrono::steady_clock::now();
  std::vector<std::uint64_t> announced;
  for (std::uint64_t n = 0; n < 8; ++n) {
    if (announcement_due(AnnounceStyle::Every3rd, n, std::nullopt, t0)) announced.push_back(n);
  }
  EXPECT_EQ(announced, (std::vector<std::uint64_t>{0, 3, 6}));
  EXPECT_TRUE(announcement_due(AnnounceStyle::Every, 7, t0, t0));
  EXPECT_TRUE(announcement_due(AnnounceStyle::Hourly, 5, std::nullopt, t0));
  EXPECT_FALSE(announcement_due(AnnounceStyle::Hourly, 1, t0, t0 + std::chrono::minutes(10)));
  EXPECT_FALSE(announcement_due(AnnounceStyle::Hourly, 1, t0, t0 + std::chrono::seconds(3599)));
  EXPECT_TRUE(announcement_due(AnnounceStyle::Hourly, 1, t0, t0 + std::chrono::seconds(3600)));
}

// The number picks the form by remainder: with a track on air, 4 gives the first line again;
// without one, 2 and 3 give the two forms.
TEST(AutopilotCadence, TheLinesCycleThroughFourFormsWithATrackOnAirAndTwoWithout) {
  const std::optional<TrackBrief> on_air = brief("Kay", "Sun");
  const TrackBrief next = brief("Lu", "Moon");
  const std::vector<std::string> expected{
      "That was Kay \u2014 Sun. Up next: Lu \u2014 Moon.",
      "Sun by Kay. Now rolling into Moon by Lu.",
      "You heard Kay with Sun. Here comes Lu \u2014 Moon.",
      "MC Torvex Mane on the decks. Next up: Lu \u2014 Moon.",
      "That was Kay \u2014 Sun. Up next: Lu \u2014 Moon.",
  };
  for (std::uint64_t n = 0; n < expected.size(); ++n) EXPECT_EQ(announcement_line(on_air, next, n), expected[n]);
  EXPECT_EQ(announcement_line(std::nullopt, next, 2), "Up next: Lu \u2014 Moon.");
  EXPECT_EQ(announcement_line(std::nullopt, next, 3), "MC Torvex Mane in the mix. Here comes Lu \u2014 Moon.");
  // Empty names are put in as they are, with no substitute text.
  EXPECT_EQ(announcement_line(brief("", ""), brief("", ""), 1), " by . Now rolling into  by .");
}

// Snapshots count in frames at 48 kHz, so 300 s becomes 14,400,000.
audio_engine::DeckRuntimeSnapshot deck(double bpm, double seconds) {
  audio_engine::DeckRuntimeSnapshot s;
  s.bpm = bpm;
  s.track_length_frames = seconds * 48000.0;
  s.stretch_ratio = 1.0f;
  return s;
}

// The outro is the longer of the lead and 15 % of the track, up to 0.4 of its length: at 300 s, 45
// s beats the 30 s lead.
TEST(AutopilotFade, TheOutroAndTheFadeFollowTheTrackLengthAndTheRoomLeft) {
  const Tuning tuning;
  // 300 s at 128 BPM: lead 30 s, outro 45 s, from 255 s.
  EXPECT_DOUBLE_EQ(300.0 - outro_seconds(tuning, 300.0, 128.0), 255.0);
  EXPECT_DOUBLE_EQ(outro_seconds(tuning, 40.0, 128.0), 16.0);      // held to 0.4 x the length
  EXPECT_DOUBLE_EQ(outro_seconds(tuning, 100.0, std::nullopt), 15.0);  // 10 s lead, 15 % of the length
  struct Case {
    double bpm;
    double seconds;
    double boundary_seconds;
    double beats;
  };
  const std::vector<Case> cases{
      {128.0, 300.0, 255.5, 32.0},  // 44 beats held to 32
      {70.0, 300.0, 200.0, 24.0},
      {50.0, 300.0, 100.0, 16.0},
      {120.0, 80.0, 40.0, 8.0},   // short track
      {120.0, 80.0, 77.0, 5.5},   // (3 - 0.25) s of room at 0.5 s a beat
      {120.0, 80.0, 79.5, 2.0},   // no room at all: two beats
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bpm) + " BPM, boundary at " + std::to_string(c.boundary_seconds));
    EXPECT_DOUBLE_EQ(fade_beats_for(tuning, deck(c.bpm, c.seconds), c.seconds * 48000.0, c.boundary_seconds * 48000.0),
                     c.beats);
  }
}

}  // namespace
}  // namespace torvex::autopilot
