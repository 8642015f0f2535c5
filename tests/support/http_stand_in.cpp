/*
 * Runs a real HTTP server on a loopback port in its own thread and lets the test's handler decide
 * the answer to each GET or POST. A request is recorded before its handler runs, so a test can
 * count requests whose answers are still held back. Delays, pauses and hangs sleep on one
 * condition variable, and the destructor wakes them through stopping_ before it joins the server
 * thread. The closed port is the reverse case: bound but never listening, so a connection to it is
 * refused.
 */
#include "support/http_stand_in.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>

#include "foundation/ascii.h"

namespace torvex::test {

std::string RecordedRequest::header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  return it == headers.end() ? std::string() : it->second;
}

HttpStandIn::HttpStandIn(Handler handler) : handler_(std::move(handler)), server_(std::make_unique<httplib::Server>()) {
  auto serve = [this](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest r;
    r.method = req.method;
    r.target = req.target;
    r.path = req.path;
    for (const auto& [name, value] : req.headers) r.headers.emplace(foundation::ascii_lower(name), value);
    r.body = req.body;
    r.time = std::chrono::steady_clock::now();
    {
      // The lock ends before the handler is called, so a handler may be slow or call requests()
      // itself without blocking on this non-recursive mutex.
      std::lock_guard lock(mutex_);
      requests_.push_back(r);
    }
    StandInAnswer answer = handler_(r);
    if (answer.hang || answer.delay.count() > 0) {
      std::unique_lock lock(mutex_);
      if (answer.hang) {
        stopping_cv_.wait(lock, [&] { return stopping_; });
      } else {
        stopping_cv_.wait_for(lock, answer.delay, [&] { return stopping_; });
      }
      if (stopping_) return;
    }
    if (answer.drop) {
      // The answer's head and one byte of a longer body, then the connection
      // is closed.
      res.status = 200;
      // The declared length is 1000 but the provider gives up after one byte, so the client sees a
      // body cut short, not a complete one.
      res.set_content_provider(1000, "application/json", [](std::size_t, std::size_t, httplib::DataSink& sink) {
        sink.write("{", 1);
        return false;
      });
      return;
    }
    res.status = answer.status;
    for (const auto& [name, value] : answer.headers) res.set_header(name, value);
    if (answer.pieces.empty() && answer.then == StandInAnswer::Then::End) {
      res.set_content(answer.body, answer.content_type);
      return;
    }
    // The provider runs after this function has returned, once per piece, so it holds its own copy
    // of the answer and a shared index that survives from call to call.
    auto next = std::make_shared<std::size_t>(0);
    res.set_chunked_content_provider(
        answer.content_type, [this, answer, next](std::size_t, httplib::DataSink& sink) {
          if (*next < answer.pieces.size()) {
            const auto& piece = answer.pieces[(*next)++];
            if (piece.pause.count() > 0) {
              std::unique_lock lock(mutex_);
              if (stopping_cv_.wait_for(lock, piece.pause, [&] { return stopping_; })) return false;
            }
            return sink.write(piece.bytes.data(), piece.bytes.size());
          }
          switch (answer.then) {
            case StandInAnswer::Then::End:
              sink.done();
              return true;
            case StandInAnswer::Then::Hang: {
              std::unique_lock lock(mutex_);
              stopping_cv_.wait(lock, [&] { return stopping_; });
              return false;
            }
            case StandInAnswer::Then::Drop:
              return false;
          }
          return false;
        });
  };
  server_->Get(".*", serve);
  server_->Post(".*", serve);
  server_->set_keep_alive_max_count(1);
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("the stand-in cannot bind a loopback port");
  // The port is already bound here. The wait below matters because stop() acts only on a running
  // server; an earlier destructor would join a thread that never ends.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

HttpStandIn::~HttpStandIn() {
  {
    // Setting the flag under the mutex keeps a waiter from missing the wake-up between testing the
    // flag and going to sleep.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopping_cv_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string HttpStandIn::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<RecordedRequest> HttpStandIn::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t HttpStandIn::request_count() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

ClosedPort::ClosedPort() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    throw std::runtime_error("cannot bind a loopback port");
  }
  // The bind asked for port 0, so the number the system picked has to be read back, in network
  // byte order.
  socklen_t len = sizeof addr;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
}

ClosedPort::~ClosedPort() {
  if (fd_ >= 0) ::close(fd_);
}

std::string ClosedPort::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

}  // namespace torvex::test
