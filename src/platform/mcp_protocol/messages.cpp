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

RpcResult<nlohmann::json> Handler::call_tool_from(std::string_view name, const nlohmann::json& arguments, Peer&) const {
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

bool host_header_parses(std::string_view host) {
  // unreserved, sub-delims and "%" (RFC 3986's reg-name and IPv4address).
  auto name_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("-._~!$&'()*+,;=%").find(c) != std::string_view::npos;
  };
  auto v6_char = [](char c) {
    return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || (c >= '0' && c <= '9') || c == ':' || c == '.';
  };
  auto port_ok = [](std::string_view port) {
    for (char c : port)
      if (c < '0' || c > '9') return false;
    return true;
  };
  if (host.empty()) return false;
  if (host.front() == '[') {
    const auto close = host.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    for (char c : host.substr(1, close - 1))
      if (!v6_char(c)) return false;
    const auto rest = host.substr(close + 1);
    return rest.empty() || (rest.front() == ':' && port_ok(rest.substr(1)));
  }
  const auto colon = host.find(':');
  // A bare IPv6 address ("::1"), as loopback_host reads it.
  if (colon != std::string_view::npos && host.find(':', colon + 1) != std::string_view::npos) {
    for (char c : host)
      if (!v6_char(c)) return false;
    return true;
  }
  const auto name = host.substr(0, colon);
  if (name.empty()) return false;
  for (char c : name)
    if (!name_char(c)) return false;
  return colon == std::string_view::npos || port_ok(host.substr(colon + 1));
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

namespace {

// Where and why a text failed to parse, and nothing else: the parser's own
// exception text names its internals, and no answer may carry it.
class FailureOnly : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) override {
    position_ = position;
    // 406: a number the parser read but a double cannot hold (1e400).
    out_of_range_ = e.id == 406;
    return false;
  }

  std::string text() const {
    return std::string(out_of_range_ ? "number out of range" : "invalid JSON") + " at byte " +
           std::to_string(position_);
  }

 private:
  std::size_t position_ = 0;
  bool out_of_range_ = false;
};

}  // namespace

foundation::Result<nlohmann::json, std::string> parse_message(std::string_view text) {
  if (nesting(text, kMaxDepth) > kMaxDepth) return std::string("recursion limit exceeded");
  // Without exceptions: every kind of failure, an out-of-range number
  // among them, is a parse error, not an escaping exception.
  auto parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_discarded()) return parsed;
  FailureOnly failure;
  (void)nlohmann::json::sax_parse(text, &failure);
  return failure.text();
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
