// The transport's pieces that need no socket: revisions, the loopback
// checks, reading a message, session ids.

#include <openssl/rand.h>

#include <array>
#include <cstdio>
#include <stdexcept>

#include "foundation/ascii.h"
#include "mcp_protocol/mcp_protocol.h"

namespace torvex::mcp_protocol {

namespace {

constexpr std::array<std::string_view, 3> kVersions = {"2025-11-25", "2025-06-18", "2025-03-26"};

bool loopback_name(std::string_view host) {
  return foundation::ascii_lower(std::string(host)) == "localhost" || host == "127.0.0.1" || host == "::1";
}

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// The host of "host", "host:port", "[v6]" or "[v6]:port"; none when the
// text has none of these forms.
std::optional<std::string_view> host_of(std::string_view authority) {
  if (authority.empty()) return std::nullopt;
  if (authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    const auto rest = authority.substr(close + 1);
    if (!rest.empty() && (rest.front() != ':' || !all_digits(rest.substr(1)))) return std::nullopt;
    return authority.substr(1, close - 1);
  }
  const auto colon = authority.find(':');
  if (colon == std::string_view::npos) return authority;
  // A bare IPv6 address has more than one colon and no port.
  if (authority.find(':', colon + 1) != std::string_view::npos) return authority;
  if (!all_digits(authority.substr(colon + 1))) return std::nullopt;
  return authority.substr(0, colon);
}

// The deepest nesting of arrays and objects in the text, strings skipped;
// stops counting once past `limit`.
int nesting(std::string_view text, int limit) {
  int depth = 0;
  int deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
      if (deepest > limit) return deepest;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

bool is_supported_version(std::string_view version) noexcept {
  for (auto v : kVersions)
    if (v == version) return true;
  return false;
}

std::string negotiate_version(std::string_view requested) {
  return std::string(is_supported_version(requested) ? requested : kLatestVersion);
}

nlohmann::json Handler::server_info() const { return {{"name", "torvex-dj"}, {"version", "1.0.0"}}; }

const std::string* RequestHead::header(std::string_view name) const {
  const auto wanted = foundation::ascii_lower(std::string(name));
  for (const auto& [key, value] : headers)
    if (foundation::ascii_lower(key) == wanted) return &value;
  return nullptr;
}

bool loopback_host(std::string_view host_header) {
  auto host = host_of(host_header);
  return host && loopback_name(*host);
}

bool loopback_origin(std::string_view origin) {
  std::string_view rest;
  if (origin.rfind("http://", 0) == 0) {
    rest = origin.substr(7);
  } else if (origin.rfind("https://", 0) == 0) {
    rest = origin.substr(8);
  } else {
    return false;
  }
  // An origin is scheme, host and port: no path, no user.
  if (rest.find_first_of("/?#@") != std::string_view::npos) return false;
  auto host = host_of(rest);
  return host && loopback_name(*host);
}

foundation::Result<nlohmann::json, std::string> parse_message(std::string_view text) {
  if (nesting(text, kMaxDepth) > kMaxDepth) return std::string("recursion limit exceeded");
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    return std::string(e.what());
  }
}

std::string new_session_id() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
    throw std::runtime_error("the system's random source failed");
  std::string out;
  out.reserve(32);
  char pair[3];
  for (auto b : bytes) {
    std::snprintf(pair, sizeof pair, "%02x", b);
    out += pair;
  }
  return out;
}

}  // namespace torvex::mcp_protocol
