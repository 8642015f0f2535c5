#pragma once

// A bare HTTP/1.1 connection to a loopback server for the tests and
// benchmarks of the MCP servers' HTTP layer: the bytes a test writes go out
// as they are (half a head, a byte at a time, a lying Content-Length), and
// the answers are read back whole, byte for byte. Blocking; each call waits
// for its event within a bound, never for a fixed time.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace torvex::test {

class RawHttp {
 public:
  // Connects to 127.0.0.1:port; connected() tells whether it did.
  explicit RawHttp(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    int yes = 1;
    (void)::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  }
  ~RawHttp() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawHttp(RawHttp&& other) noexcept : fd_(other.fd_), pending_(std::move(other.pending_)), closed_(other.closed_) {
    other.fd_ = -1;
  }
  RawHttp& operator=(RawHttp&&) = delete;
  RawHttp(const RawHttp&) = delete;
  RawHttp& operator=(const RawHttp&) = delete;

  bool connected() const noexcept { return fd_ >= 0; }

  // Writes every byte; false once the connection refuses them.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const auto sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  // One whole answer as it came: the head, then its body by Content-Length,
  // by chunks, or up to the close (no body for the answer to a HEAD
  // request). None when the connection closed before the answer was
  // whole, or it was not whole within `limit`.
  enum class To : std::uint8_t { Other, Head };
  std::optional<std::string> answer(std::chrono::milliseconds limit = std::chrono::seconds(30), To to = To::Other) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::size_t head_end = 0;
    while ((head_end = pending_.find("\r\n\r\n")) == std::string::npos)
      if (!fill(deadline)) return std::nullopt;
    head_end += 4;
    const std::string head = lower(pending_.substr(0, head_end));
    const int status = head.size() > 12 ? std::atoi(head.c_str() + 9) : 0;
    std::size_t end = head_end;
    if ((status >= 100 && status < 200) || status == 204 || status == 304 || to == To::Head) {
      // no body
    } else if (auto length = header_value(head, "content-length")) {
      end = head_end + std::stoul(*length);
      while (pending_.size() < end)
        if (!fill(deadline)) return std::nullopt;
    } else if (auto coding = header_value(head, "transfer-encoding"); coding && *coding == "chunked") {
      std::size_t at = head_end;
      for (;;) {
        std::size_t line_end = 0;
        while ((line_end = pending_.find("\r\n", at)) == std::string::npos)
          if (!fill(deadline)) return std::nullopt;
        const auto size = std::stoul(pending_.substr(at, line_end - at), nullptr, 16);
        at = line_end + 2 + size + 2;
        while (pending_.size() < at)
          if (!fill(deadline)) return std::nullopt;
        if (size == 0) break;
      }
      end = at;
    } else {
      while (fill(deadline)) {}
      if (!closed_) return std::nullopt;
      end = pending_.size();
    }
    std::string whole = pending_.substr(0, end);
    pending_.erase(0, end);
    return whole;
  }

  // Whether the server closed the connection within `limit` (anything it
  // still sent first is kept for answer()).
  bool closed_within(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (fill(deadline)) {}
    return closed_;
  }

  // The status of an answer's text; 0 for none.
  static int status_of(const std::optional<std::string>& answer) {
    if (!answer || answer->size() < 12 || answer->compare(0, 5, "HTTP/") != 0) return 0;
    return std::atoi(answer->c_str() + 9);
  }

  // The body of an answer's text, chunks joined.
  static std::string body_of(const std::string& answer) {
    const auto head_end = answer.find("\r\n\r\n");
    if (head_end == std::string::npos) return {};
    const std::string head = lower(answer.substr(0, head_end + 4));
    std::string body = answer.substr(head_end + 4);
    if (auto coding = header_value(head, "transfer-encoding"); !coding || *coding != "chunked") return body;
    std::string joined;
    std::size_t at = 0;
    for (;;) {
      const auto line_end = body.find("\r\n", at);
      if (line_end == std::string::npos) return joined;
      const auto size = std::stoul(body.substr(at, line_end - at), nullptr, 16);
      if (size == 0) return joined;
      joined += body.substr(line_end + 2, size);
      at = line_end + 2 + size + 2;
    }
  }

 private:
  static std::string lower(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  }

  static std::optional<std::string> header_value(const std::string& lower_head, const std::string& name) {
    const auto at = lower_head.find("\r\n" + name + ":");
    if (at == std::string::npos) return std::nullopt;
    auto from = at + 3 + name.size();
    while (from < lower_head.size() && lower_head[from] == ' ') ++from;
    return lower_head.substr(from, lower_head.find("\r\n", from) - from);
  }

  // Reads what arrives before the deadline; false at the close or the
  // deadline.
  bool fill(std::chrono::steady_clock::time_point deadline) {
    if (closed_ || fd_ < 0) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[16384];
    const auto got = ::recv(fd_, chunk, sizeof chunk, 0);
    if (got <= 0) {
      closed_ = true;
      return false;
    }
    pending_.append(chunk, static_cast<std::size_t>(got));
    return true;
  }

  int fd_ = -1;
  std::string pending_;
  bool closed_ = false;
};

}  // namespace torvex::test
