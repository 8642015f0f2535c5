#pragma once

// One stand-in for both of the gateway's bases (the sign-in realm and the
// API), routed on the path, with the build's two environment variables
// pointing at it while it lives. Each path answers from its own list of
// answers in turn, the last one repeating; a path without answers is 404.

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "gateway_config/gateway_config.h"
#include "support/env.h"
#include "support/http_stand_in.h"

namespace torvex::test {

inline constexpr const char* kRealmPath = "/realms/quillonhub";
inline constexpr const char* kDevicePath = "/realms/quillonhub/protocol/openid-connect/auth/device";
inline constexpr const char* kTokenPath = "/realms/quillonhub/protocol/openid-connect/token";
inline constexpr const char* kMintPath = "/api/v1/account/quillon-api-keys/mint-via-token";
inline constexpr const char* kRevokePath = "/api/v1/account/quillon-api-keys/revoke-self";
inline constexpr const char* kCreditsPath = "/api/v1/llm/credits/me";

// A JSON answer with the status.
inline StandInAnswer json_answer(int status, const nlohmann::json& body) {
  StandInAnswer answer;
  answer.status = status;
  answer.body = body.dump();
  return answer;
}

// An answer whose body is the text as given.
inline StandInAnswer text_answer(int status, std::string body, std::string content_type = "text/html") {
  StandInAnswer answer;
  answer.status = status;
  answer.body = std::move(body);
  answer.content_type = std::move(content_type);
  return answer;
}

// A device-authorization reply with every member; the user code is
// "WDJB-MJHT".
inline nlohmann::json device_reply(const std::string& device_code, std::uint64_t interval, std::uint64_t expires_in) {
  return {{"device_code", device_code},
          {"user_code", "WDJB-MJHT"},
          {"verification_uri", "https://auth.example/device"},
          {"verification_uri_complete", "https://auth.example/device?user_code=WDJB-MJHT"},
          {"interval", interval},
          {"expires_in", expires_in}};
}

// An OAuth error answer of the token endpoint.
inline StandInAnswer oauth_error(const std::string& code) { return json_answer(400, {{"error", code}}); }

class GatewayStandIn {
 public:
  GatewayStandIn()
      : server_([this](const RecordedRequest& request) { return next_answer(request.path); }),
        api_(gateway_config::kApiBaseVariable, server_.url()),
        auth_(gateway_config::kAuthBaseVariable, server_.url() + kRealmPath) {}

  // The answers of a path, in turn.
  void answer(const std::string& path, std::vector<StandInAnswer> answers) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::deque<StandInAnswer>(answers.begin(), answers.end());
  }
  void answer(const std::string& path, StandInAnswer answer) { this->answer(path, std::vector{std::move(answer)}); }

  std::string url() const { return server_.url(); }
  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  std::vector<RecordedRequest> requests_to(const std::string& path) const {
    std::vector<RecordedRequest> out;
    for (auto& r : server_.requests()) {
      if (r.path == path) out.push_back(std::move(r));
    }
    return out;
  }

 private:
  StandInAnswer next_answer(const std::string& path) {
    std::lock_guard lock(mutex_);
    auto it = routes_.find(path);
    if (it == routes_.end() || it->second.empty()) return json_answer(404, {{"detail", "no route"}});
    StandInAnswer answer = it->second.front();
    if (it->second.size() > 1) it->second.pop_front();
    return answer;
  }

  std::mutex mutex_;
  std::map<std::string, std::deque<StandInAnswer>> routes_;
  HttpStandIn server_;
  ScopedEnv api_;
  ScopedEnv auth_;
};

}  // namespace torvex::test
