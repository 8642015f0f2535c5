// The cue point commands on a library in a private data folder.

#include "cue_commands/cue_commands.h"

#include <gtest/gtest.h>

#include "support/analysable_track.h"
#include "support/test_shell.h"

namespace torvex::cue_commands {
namespace {

using models::CueType;

// Adds, edits, deletes and generates cue points through the commands and reads the result back
// with get_cue_points. The fixture's handle supplies the tracks, since a new cue is checked
// against its track's duration. The rules differ between commands: adding checks position, number,
// colour and duration, while an update skips the duration, and automatic generation leaves cues
// made by hand alone.
class CueCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // Unlike the sibling fixtures, this one gets its library from the command under test, which
    // hands back the open handle.
    auto opened = create_database(shell_);
    ASSERT_TRUE(opened) << opened.error();
    db_.emplace(std::move(*opened));
    track_ = test::add_track(*db_, shell_.temp() / "t.wav");  // 180 s long
  }

  test::TestShell shell_;
  std::optional<database::Database> db_;
  std::int64_t track_ = 0;
};

TEST_F(CueCommands, NewCuesAreCheckedAgainstTheirTrack) {
  // One row of the table: the arguments of add_cue_point and the exact refusal expected, with an
  // empty text for a cue that must be stored.
  struct Case {
    double position;
    CueType type;
    std::optional<std::uint8_t> number;
    std::optional<std::string> color;
    std::string refusal;  // empty: stored
  };
  for (const Case& c : {
           // The range of 1 to 8 binds hot cues only, so 12 passes here. The next row sits exactly
           // on the 180 s end, which is still allowed, and mixes upper and lower case in its
           // colour.
           Case{10.0, CueType::Memory, 12, std::nullopt, ""},
           Case{180.0, CueType::LoopIn, std::nullopt, "#a0b1C2", ""},
           Case{180.5, CueType::Memory, std::nullopt, std::nullopt, "Position 180.5 exceeds track duration 180"},
           Case{-0.5, CueType::Memory, std::nullopt, std::nullopt, "Position must be greater than or equal to 0.0"},
           Case{1.0, CueType::HotCue, std::nullopt, std::nullopt, "Hot cue number is required for HotCue type"},
           Case{1.0, CueType::HotCue, 0, std::nullopt, "Hot cue number must be between 1 and 8, got 0"},
           Case{1.0, CueType::HotCue, 9, std::nullopt, "Hot cue number must be between 1 and 8, got 9"},
           Case{1.0, CueType::HotCue, 8, "#12345", "Color must be in hex format (#RRGGBB), got #12345"},
           Case{1.0, CueType::Memory, std::nullopt, "123456", "Color must be in hex format (#RRGGBB), got 123456"},
       }) {
    auto added = add_cue_point(shell_, track_, c.position, c.type, c.number, "label", c.color);
    if (c.refusal.empty()) {
      // A stored cue is answered with its new id.
      EXPECT_TRUE(added && added->is_number_integer()) << c.position;
    } else {
      EXPECT_EQ(added.error(), c.refusal);
    }
  }
  auto cues = get_cue_points(shell_, track_);
  ASSERT_TRUE(cues) << cues.error();
  // Two cues out of nine attempts show that a refusal stores nothing.
  ASSERT_EQ(cues->size(), 2u) << "only the two good ones";
  EXPECT_EQ((*cues)[0]["hot_cue_number"], 12) << "a memory cue keeps any number";
  EXPECT_EQ((*cues)[1]["type"], "loop_in");
  std::vector<std::string> keys;
  for (const auto& [k, v] : (*cues)[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "track_id", "position", "type", "hot_cue_number", "label", "color",
                                            "created_at"}));
  EXPECT_EQ(add_cue_point(shell_, 4242, 1.0, CueType::Memory, std::nullopt, std::nullopt, std::nullopt).error(),
            "Failed to get track: Query returned no rows");
  // Reading the cues of an unknown track gives an empty list, although adding one to it is
  // refused.
  EXPECT_TRUE(get_cue_points(shell_, 4242)->empty());
}

TEST_F(CueCommands, UpdatesChangeOnlyWhatIsGiven) {
  const auto id = add_cue_point(shell_, track_, 5.0, CueType::HotCue, 1, "drop", "#ff0000")->get<std::int64_t>();
  // With no field given the command succeeds without noticing that the cue does not exist. The
  // next line gives a label, and then the same id is refused.
  EXPECT_TRUE(update_cue_point(shell_, 9999, std::nullopt, std::nullopt, std::nullopt)) << "nothing to change";
  EXPECT_EQ(update_cue_point(shell_, 9999, std::nullopt, "x", std::nullopt).error(), "Cue point with ID 9999 not found");
  EXPECT_EQ(update_cue_point(shell_, id, -1.0, std::nullopt, std::nullopt).error(),
            "Position must be greater than or equal to 0.0");
  EXPECT_EQ(update_cue_point(shell_, id, std::nullopt, std::nullopt, "red").error(),
            "Color must be in hex format (#RRGGBB), got red");
  // The track lasts 180 s, so add_cue_point would refuse 500.0.
  ASSERT_TRUE(update_cue_point(shell_, id, 500.0, "build", std::nullopt)) << "no duration check here";
  const auto cue = (*get_cue_points(shell_, track_))[0];
  EXPECT_EQ(cue["position"], 500.0);
  EXPECT_EQ(cue["label"], "build");
  // The update passed no colour, which means keep it, not clear it.
  EXPECT_EQ(cue["color"], "#ff0000");
}

TEST_F(CueCommands, DeletesOneOrAll) {
  // Deleting a track's cues when it has none is a success, while deleting a single cue that is
  // gone is an error, as the repeated delete below shows.
  EXPECT_TRUE(delete_all_cues(shell_, track_)) << "none to delete";
  const auto id = add_cue_point(shell_, track_, 5.0, CueType::Memory, std::nullopt, std::nullopt, std::nullopt)
                      ->get<std::int64_t>();
  // A second cue has to survive the single delete, to show that it removes no more than the cue
  // named.
  ASSERT_TRUE(add_cue_point(shell_, track_, 6.0, CueType::Memory, std::nullopt, std::nullopt, std::nullopt));
  ASSERT_TRUE(delete_cue_point(shell_, id));
  EXPECT_EQ(delete_cue_point(shell_, id).error(), "Cue point with ID " + std::to_string(id) + " not found");
  EXPECT_EQ(get_cue_points(shell_, track_)->size(), 1u);
  ASSERT_TRUE(delete_all_cues(shell_, track_));
  EXPECT_TRUE(get_cue_points(shell_, track_)->empty());
}

TEST_F(CueCommands, AutomaticCuesReplaceTheEarlierAutomaticOnes) {
  const auto file = shell_.temp() / "song.wav";
  test::write_analysable_track(file, 120.0, 40.0);
  models::Track t = test::minimal_track(file.string(), "song");
  // The row has to agree with the 40 s written to the file, since the commands know a track's
  // length from its row.
  t.duration = 40.0;
  const auto id = *db_->insert_track(t);
  ASSERT_TRUE(add_cue_point(shell_, id, 1.0, CueType::Memory, std::nullopt, "mine", std::nullopt));
  auto first = generate_auto_cues(shell_, id);
  ASSERT_TRUE(first) << first.error();
  ASSERT_FALSE(first->empty());
  // The label prefix tells generated cues from the one labelled "mine".
  for (const auto& cue : *first) EXPECT_EQ(cue["label"].get<std::string>().rfind("Auto:", 0), 0u);
  auto second = generate_auto_cues(shell_, id);
  ASSERT_TRUE(second);
  // If the first run's cues had stayed, the count would also include first->size().
  EXPECT_EQ(get_cue_points(shell_, id)->size(), second->size() + 1) << "the earlier automatic cues are gone, mine stays";
  EXPECT_EQ(generate_auto_cues(shell_, 31337).error().rfind("Failed to load track: ", 0), 0u);
}

}  // namespace
}  // namespace torvex::cue_commands
