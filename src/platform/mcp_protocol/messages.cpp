// The transport's pieces that need no socket: revisions, the loopback
// checks, reading a message, session ids.

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <charconv>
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

RpcResult<nlohmann::json> Handler::call_tool_from(std::string_view name, const nlohmann::json& arguments,
                                                  Peer&) const {
  return call_tool(name, arguments);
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

namespace {

std::array<unsigned char, 16> random_bytes() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
    throw std::runtime_error("the system's random source failed");
  return bytes;
}

std::string hex(const std::array<unsigned char, 16>& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (auto b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  }
  return out;
}

}  // namespace

std::string new_session_id() { return hex(random_bytes()); }

std::string new_bearer_token() {
  auto bytes = random_bytes();
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return hex(bytes);
}

BearerCheck check_bearer(const RequestHead& head, std::string_view token) {
  const std::string* value = head.header("Authorization");
  if (value == nullptr) return BearerCheck::Missing;
  for (char c : *value) {
    const auto u = static_cast<unsigned char>(c);
    if (u != '\t' && (u < 0x20 || u > 0x7E)) return BearerCheck::InvalidHeader;
  }
  constexpr std::string_view kScheme = "Bearer ";
  // No token (a keychain that could not be read) lets nobody in.
  if (token.empty() || value->size() != token.size() + kScheme.size()) return BearerCheck::Rejected;
  if (value->compare(0, kScheme.size(), kScheme) != 0) return BearerCheck::Rejected;
  if (CRYPTO_memcmp(value->data() + kScheme.size(), token.data(), token.size()) != 0) return BearerCheck::Rejected;
  return BearerCheck::Accepted;
}

std::optional<std::uint16_t> parse_port_text(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (!all_digits(text)) return std::nullopt;
  unsigned port = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || end != text.data() + text.size() || port > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(port);
}

}  // namespace torvex::mcp_protocol
