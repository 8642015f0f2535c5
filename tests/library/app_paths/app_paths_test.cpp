/*
 * Checks how the data folder is derived from XDG_DATA_HOME and HOME, and how a host's own folder
 * is mapped onto it. Tests whose result depends on the environment set the variables first.
 */
#include "app_paths/app_paths.h"

#include <gtest/gtest.h>

#include "support/env.h"

namespace torvex::app_paths {
namespace {

using torvex::test::ScopedEnv;

TEST(DataDir, FollowsXdgDataHome) {
  ScopedEnv xdg("XDG_DATA_HOME", "/srv/data");
  EXPECT_EQ(*data_dir(), "/srv/data/app.torvex.dj");
}

TEST(DataDir, FallsBackToTheHomeFolderWhenXdgDataHomeIsUnsetEmptyOrRelative) {
  ScopedEnv home("HOME", "/home/dj");
  for (std::optional<std::string> xdg :
       {std::optional<std::string>{}, std::optional<std::string>{""}, std::optional<std::string>{"relative/data"}}) {
    ScopedEnv env("XDG_DATA_HOME", xdg);
    EXPECT_EQ(*data_dir(), "/home/dj/.local/share/app.torvex.dj") << xdg.value_or("<unset>");
  }
}

TEST(SharedAppDataDir, IsTheNativeDataFolderWhateverTheHostsOwnFolderIsCalled) {
  ScopedEnv xdg("XDG_DATA_HOME", "/srv/data");
  // The three paths share the parent /srv/data, the last with a trailing slash, so each must give
  // the same sibling, /srv/data/app.torvex.dj.
  for (const char* host : {"/srv/data/com.example.webshell", "/srv/data/app.torvex.dj", "/srv/data/some-other-id/"}) {
    EXPECT_EQ(shared_app_data_dir(host), *data_dir()) << host;
  }
}

TEST(SharedAppDataDir, AFolderWithoutAParentIsReturnedUnchanged) {
  EXPECT_EQ(shared_app_data_dir("/"), "/");
  EXPECT_EQ(shared_app_data_dir("relative"), "relative");
}

}  // namespace
}  // namespace torvex::app_paths
