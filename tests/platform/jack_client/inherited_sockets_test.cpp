// A program started while a JACK client is open gets none of the client's
// connections: were it to keep them, the server would take the client for
// alive after this process ends and wait on it for every notification.

#include <gtest/gtest.h>
#include <jack/jack.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "jack_client/jack_client.h"

extern char** environ;

namespace torvex::jack_client {
namespace {

// What `ls -l /proc/self/fd` prints in a child started by a plain
// posix_spawn, which closes nothing of its own accord.
std::string child_descriptors() {
  int out[2];
  if (::pipe(out) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  char sh[] = "/bin/sh";
  char flag[] = "-c";
  char script[] = "ls -l /proc/self/fd";
  char* argv[] = {sh, flag, script, nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, sh, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; rc == 0 && (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  if (rc == 0) ::waitpid(pid, nullptr, 0);
  return text;
}

TEST(JackSockets, AChildProgramGetsNoneOfAnOpenClientsConnections) {
  auto opened = call<jack_client_t*>([]() -> foundation::Result<jack_client_t*> {
    return open_client("torvex-inherit-check");
  });
  ASSERT_TRUE(opened) << opened.error().to_string();
  if (*opened == nullptr) GTEST_SKIP() << "no JACK server";
  auto* client = *opened;

  const std::string listing = child_descriptors();
  ASSERT_NE(listing.find("/proc/"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("socket:"), std::string::npos) << listing;

  ASSERT_TRUE(run([client] { close_client(client); }));
}

}  // namespace
}  // namespace torvex::jack_client
