/*
 * Checks that close_sockets_on_exec marks the open sockets of the process and spares its pipes.
 */
#include "foundation/close_on_exec.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

namespace torvex::foundation {
namespace {

bool close_on_exec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

TEST(CloseOnExec, MarksInheritableSocketsAndLeavesOtherDescriptorsAlone) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  ASSERT_FALSE(close_on_exec(pair[0]));

  // The test process may hold other sockets, so two is a lower bound.
  EXPECT_GE(close_sockets_on_exec(), 2);
  EXPECT_TRUE(close_on_exec(pair[0]));
  EXPECT_TRUE(close_on_exec(pair[1]));
  // Not a socket: whoever made it inheritable may mean it.
  EXPECT_FALSE(close_on_exec(pipe_fds[0]));
  EXPECT_FALSE(close_on_exec(pipe_fds[1]));
  // The result counts newly marked sockets, hence 0 on a second call.
  EXPECT_EQ(close_sockets_on_exec(), 0);

  for (int fd : {pair[0], pair[1], pipe_fds[0], pipe_fds[1]}) ::close(fd);
}

}  // namespace
}  // namespace torvex::foundation
