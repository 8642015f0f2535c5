#pragma once

// Sockets a library opened without close-on-exec are inherited by every
// program this process starts later, and they outlive this process in such
// a child. For the JACK client library that is harmful: a child still
// holding the sockets of a client whose process has ended keeps that client
// alive on the server, which then waits about 2 s on it for every
// notification, and so stalls every other client's calls for as long as the
// child runs. Call this right after such a library opened its connections.
// Any thread.
//
// It comes too late for a child another thread starts while the library is
// still opening, which takes the open's round trips to the server: about
// half of the children started beside back-to-back JACK client opens got a
// socket of one. So a program this process starts gets nothing but its
// standard streams: process_runner closes the rest in the child. (Qt's own
// starts, QDesktopServices::openUrl's, close nothing.)

namespace torvex::foundation {

// Sets FD_CLOEXEC on every socket of this process that lacks it; returns how
// many it changed. This process never hands a socket to a child other than
// as its standard streams (dup2, which clears the flag on the copy).
int close_sockets_on_exec() noexcept;

}  // namespace torvex::foundation
