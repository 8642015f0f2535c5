#pragma once

// A stand-in web service for the client tests: a cpp-httplib server on
// 127.0.0.1, port chosen by the system, whose answers the test writes. It
// records every request (method, path with query, headers, body, arrival
// time) and can delay an answer, hang until it is stopped, or drop the
// connection without an answer.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace torvex::test {

struct RecordedRequest {
  std::string method;
  std::string target;                               // path and query as sent ("/ws/2/recording/x?inc=a+b&fmt=json")
  std::string path;                                 // the decoded path
  std::multimap<std::string, std::string> headers;  // names lower-cased
  std::string body;
  std::chrono::steady_clock::time_point time;

  std::string header(const std::string& lower_name) const;
};

struct StandInAnswer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;  // a "Location" for redirects ...
  std::chrono::milliseconds delay{0};
  bool hang = false;  // no answer until the stand-in stops
  bool drop = false;  // the connection is closed without an answer

  // A body written piece by piece (chunked) in place of `body`: each piece
  // after its pause, as a write of its own; then the body ends, or the
  // stand-in holds the connection open until it stops, or closes it.
  struct Piece {
    std::string bytes;
    std::chrono::milliseconds pause{0};
  };
  enum class Then { End, Hang, Drop };
  std::vector<Piece> pieces;
  Then then = Then::End;
};

class HttpStandIn {
 public:
  using Handler = std::function<StandInAnswer(const RecordedRequest&)>;

  explicit HttpStandIn(Handler handler);
  ~HttpStandIn();
  HttpStandIn(const HttpStandIn&) = delete;
  HttpStandIn& operator=(const HttpStandIn&) = delete;

  // "http://127.0.0.1:PORT"
  std::string url() const;
  int port() const { return port_; }
  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;

 private:
  Handler handler_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable stopping_cv_;
  bool stopping_ = false;
  std::vector<RecordedRequest> requests_;
};

// A loopback address on which nothing listens (a bound, never listening
// socket keeps the port taken while the object lives).
class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  std::string url() const;

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace torvex::test
