// The library's track commands through the shell's router, as the page calls
// them, on a headless shell with a private data folder.

#include <gtest/gtest.h>

#include <string>

#include "database_commands/database_commands.h"
#include "support/env.h"
#include "support/test_shell.h"
#include "support/tracks.h"
#include "webshell/webshell/handler_calls.h"

namespace torvex::webshell {
namespace {

TEST(LibraryRoutes, ClearLibraryAnswersHowManyTracksItRemoved) {
  test::ScopedEnv headless("TORVEX_HEADLESS", std::string("1"));
  test::TestShell shell;
  HandlerCalls calls(shell);
  {
    auto db = database_commands::create_database(shell);
    ASSERT_TRUE(db) << db.error();
    for (const char* path : {"/m/a.mp3", "/m/b.mp3", "/m/c.mp3"})
      ASSERT_TRUE(db->insert_track(test::minimal_track(path)));
  }
  auto cleared = calls.call("clear_library");
  ASSERT_TRUE(cleared && *cleared) << (cleared && !*cleared ? cleared->error() : "not handled");
  EXPECT_EQ(cleared->value().dump(), "3");
  auto again = calls.call("clear_library");
  ASSERT_TRUE(again && *again);
  EXPECT_EQ(again->value().dump(), "0");
  auto tracks = calls.call("list_tracks");
  ASSERT_TRUE(tracks && *tracks);
  EXPECT_EQ(tracks->value().dump(), "[]");
}

}  // namespace
}  // namespace torvex::webshell
