// The shell handle's events, states, library opener and answer JSON.

#include "shell_handle/shell_handle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "support/temp_dir.h"
#include "support/test_shell.h"

namespace torvex::webshell {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// Checks what goes into a shell handle against what comes out: emitted events as the sink receives
// them, states looked up by their C++ type, libraries opened through a LibraryOpener, and records
// turned into JSON. A test::TestShell usually supplies the handle and a data folder that does not
// exist until something creates it. The blocking test builds a ShellHandle itself, because it
// needs its own sink and a small queue. In the library tests the order matters, since a creating
// open changes what later opens find.
TEST(ShellEvents, ArriveInOrderWithTheirPayloadWritten) {
  test::TestShell shell;
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(shell.handle().emit("progress", ordered_json{{"current", i}, {"label", "\xff"}}));
  }
  const auto events = shell.events();
  // Asserted, not just expected, because the loop below indexes up to 49.
  ASSERT_EQ(events.size(), 50u);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(events[static_cast<std::size_t>(i)].name, "progress");
    EXPECT_EQ(events[static_cast<std::size_t>(i)].payload["current"], i);
  }
  EXPECT_EQ(events[0].payload["label"], "\xEF\xBF\xBD") << "invalid UTF-8 is replaced, not thrown on";
}

// A front end that stops reading must never hold up the emitter: the queue
// fills, then events are dropped and counted, each emit returning at once.
TEST(ShellEvents, ASinkThatBlocksNeverBlocksTheEmitter) {
  std::mutex gate;
  // Locked before the shell exists, so the first delivery already blocks. The mutex, lock and
  // counter are declared ahead of the shell and so outlive it, which the sink needs because it
  // captures them by reference.
  std::unique_lock held(gate);
  std::atomic<int> delivered{0};
  ShellHandle shell(fs::path("/nowhere/framework.app"),
                    [&](const std::string&, const std::string&) -> foundation::Result<void, std::string> {
                      std::lock_guard wait(gate);
                      ++delivered;
                      return {};
                    },
                    4);
  const auto started = std::chrono::steady_clock::now();
  int refused = 0;
  std::string refusal;
  for (int i = 0; i < 100; ++i) {
    auto sent = shell.emit("vu-meter-update", ordered_json::object());
    // With one event in the sink and four queued, 5 of 100 are accepted and 95 refused. If the
    // queue fills before the first event is taken out, just 4 are accepted and 96 refused, hence a
    // lower bound below.
    if (!sent) {
      ++refused;
      refusal = sent.error();
    }
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  // One event is in the sink, four wait: the other 95 are dropped.
  EXPECT_GE(refused, 95);
  EXPECT_EQ(shell.dropped_events(), static_cast<std::uint64_t>(refused));
  EXPECT_EQ(refusal, "event queue full: vu-meter-update dropped");
  // Must come before the wait: while the gate is held the sink cannot finish and the wait would
  // run into its timeout.
  held.unlock();
  EXPECT_TRUE(shell.wait_delivered(std::chrono::seconds(5)));
  EXPECT_EQ(delivered.load(), 100 - refused);
}

TEST(ShellStates, OnePerTypeAndNoneUntilPut) {
  test::TestShell shell;
  struct MixerLike {
    int value = 0;
  };
  EXPECT_EQ(shell.handle().states().get<MixerLike>(), nullptr);
  shell.handle().states().put(std::make_shared<MixerLike>(MixerLike{1}));
  shell.handle().states().put(std::make_shared<int>(5));
  // A second put of the same type replaces the first, while the int stored in between keeps its
  // own place.
  shell.handle().states().put(std::make_shared<MixerLike>(MixerLike{2}));
  ASSERT_NE(shell.handle().states().get<MixerLike>(), nullptr);
  EXPECT_EQ(shell.handle().states().get<MixerLike>()->value, 2);
  EXPECT_EQ(*shell.handle().states().get<int>(), 5);
}

TEST(LibraryOpener, EachVariantWordsItsStepsAndOnlyTheCreatingOneMakesFolders) {
  // The first text goes before a failed folder lookup and the last before a failed open; an empty
  // one leaves the underlying error bare.
  const LibraryOpener plain{"Failed to get app data dir: ", false, "", ""};
  const LibraryOpener bare{"", false, "", "Failed to open database: "};

  // The constructor text becomes the error of the data folder lookup, so no opener gets as far as
  // a database.
  test::TestShell broken("no home folder");
  EXPECT_EQ(open_library(broken, plain).error(), "Failed to get app data dir: no home folder");
  EXPECT_EQ(open_library(broken, bare).error(), "no home folder");
  EXPECT_EQ(open_library(broken, kCreatingOpener).error(), "Failed to get app data directory: no home folder");

  test::TestShell shell;
  EXPECT_EQ(open_library(shell, plain).error(), "unable to open database file");
  EXPECT_EQ(open_library(shell, bare).error(), "Failed to open database: unable to open database file");
  EXPECT_FALSE(fs::exists(shell.data_dir())) << "these two create nothing";

  // Has to follow the check that nothing was created; the plain open further down succeeds because
  // this one left a library behind.
  ASSERT_TRUE(open_library(shell, kCreatingOpener));
  EXPECT_TRUE(fs::exists(shell.library()));
  struct stat st {};
  ASSERT_EQ(::stat(shell.data_dir().c_str(), &st), 0);
  // The mask drops the file type bits, leaving access for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(open_library(shell, plain)) << "an existing library opens with every variant";

  // A file where the folder should be.
  test::TestShell blocked;
  test::write_file(blocked.data_dir(), "not a folder");
  EXPECT_EQ(open_library(blocked, kCreatingOpener).error(),
            "Failed to create app data directory: Not a directory (os error 20)");
}

TEST(ShellSettings, WriteAndDeleteThroughTheCreatingOpener) {
  test::TestShell shell;
  ASSERT_TRUE(set_setting(shell, "master_output_device", "system"));
  auto db = database::Database::open(shell.library());
  ASSERT_TRUE(db);
  EXPECT_EQ(db->get_setting("master_output_device")->value_or(""), "system");
  ASSERT_TRUE(delete_setting(shell, "master_output_device"));
  // The first delete removed the row, so this one matches nothing and still succeeds.
  ASSERT_TRUE(delete_setting(shell, "master_output_device")) << "a missing row is fine";
  EXPECT_FALSE(db->get_setting("master_output_device")->has_value());
}

struct Record {
  float level = 0.1f;
  double exact = 0.1;
  std::optional<int> absent;
  // Self is deduced, so one function serves const and mutable records; the order of the calls is
  // the key order in the JSON.
  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("level", s.level);
    v("exact", s.exact);
    v("absent", s.absent);
  }
};

TEST(AnswerJson, FloatsAreWrittenAsTheyReadBack) {
  // Widened to double, 0.85f would print as 0.8500000238418579; the shortest text that reads back
  // as the same float is 0.85. NaN has no JSON number and becomes null.
  EXPECT_EQ(foundation::dump_json(ordered_json::array({json_f32(0.85f), json_f32(320.0f), json_f32(-96.0f),
                                                       json_f32(std::numeric_limits<float>::quiet_NaN())})),
            "[0.85,320.0,-96.0,null]");
  EXPECT_EQ(foundation::dump_json(to_ordered_json(Record{})), R"({"level":0.1,"exact":0.1,"absent":null})");
}

}  // namespace
}  // namespace torvex::webshell
