// The model list of a chat-completion endpoint and the row the front end
// shows per model.

#include <cmath>

#include "foundation/ascii.h"
#include "foundation/unicode.h"
#include "quillon_account/quillon_account.h"
#include "quillon_account/request.h"
#include "strict_json/record_reader.h"

namespace torvex::quillon_account {

using foundation::Error;
using foundation::Result;

namespace {

// Whether a key may go to the URL: over https, or over plain http to a
// loopback host. Any other endpoint is asked without it.
bool key_may_travel(std::string_view url) {
  constexpr std::string_view kHttps = "https://";
  if (url.size() >= kHttps.size() && foundation::ascii_lower(url.substr(0, kHttps.size())) == kHttps) return true;
  return detail::http_allowed_for_secrets(url);
}

// The rows of a reply: its "data" array, else the reply itself when it is an
// array. A row that cannot be read, or whose id is blank, is passed over.
std::vector<ModelRow> rows_of(const nlohmann::json& reply) {
  const nlohmann::json* candidates = nullptr;
  if (reply.is_object()) {
    if (auto it = reply.find("data"); it != reply.end() && it->is_array()) candidates = &*it;
  } else if (reply.is_array()) {
    candidates = &reply;
  }
  std::vector<ModelRow> rows;
  if (candidates == nullptr) return rows;
  for (const auto& candidate : *candidates) {
    std::string error;
    auto content = strict_json::from_json_value(candidate, error);
    if (!content) continue;
    ModelRow row;
    try {
      strict_json::read_record_content(*content, row);
    } catch (const strict_json::RecordReadError&) {
      continue;
    }
    if (foundation::trim_unicode_space(row.id).empty()) continue;
    rows.push_back(std::move(row));
  }
  return rows;
}

nlohmann::json finite_or_null(const std::optional<double>& value) {
  if (!value || !std::isfinite(*value)) return nullptr;
  return *value;
}

}  // namespace

Result<std::vector<ModelRow>> list_models(std::string_view endpoint, std::optional<std::string_view> key) {
  std::string_view cleaned = foundation::trim_unicode_space(endpoint);
  while (!cleaned.empty() && cleaned.back() == '/') cleaned.remove_suffix(1);
  if (cleaned.empty()) return Error("no endpoint configured");

  detail::Call call;
  call.method = "GET";
  call.url = std::string(cleaned) + "/models";
  call.time_limit = std::chrono::seconds(15);
  call.redirects = detail::Redirects::Never;
  // Any OpenAI-compatible endpoint, a plain-http one on the local network
  // included; only the key is held back from such.
  call.allow_http = true;
  if (key && key_may_travel(call.url)) call.bearer = *key;
  auto response = detail::send(call, "models request failed");
  if (!response) return response.error();
  if (!detail::success(response->status)) {
    return Error(detail::status_message("models endpoint returned HTTP ", response->status));
  }
  nlohmann::json reply;
  try {
    reply = nlohmann::json::parse(response->body);
  } catch (const nlohmann::json::exception& e) {
    return Error("models response not JSON", Error(e.what()));
  }
  auto rows = rows_of(reply);
  if (rows.empty()) return Error("models endpoint returned no models");
  return rows;
}

nlohmann::json model_row_to_json(const ModelRow& row) {
  static const ModelPricing kNoPricing;
  const ModelPricing& pricing = row.pricing ? *row.pricing : kNoPricing;
  const std::optional<double>& input = pricing.input;
  const std::optional<double>& output = pricing.output;
  constexpr std::string_view kFreeSuffix = ":free";
  const bool free_id =
      row.id.size() >= kFreeSuffix.size() && row.id.compare(row.id.size() - kFreeSuffix.size(), kFreeSuffix.size(),
                                                            kFreeSuffix) == 0;
  const bool free_prices = input && output && *input == 0.0 && *output == 0.0;
  nlohmann::json out = nlohmann::json::object();
  out["id"] = row.id;
  out["display_name"] = row.display_name ? *row.display_name : row.name ? *row.name : row.id;
  out["provider"] = row.provider ? nlohmann::json(*row.provider) : nlohmann::json(nullptr);
  out["context_length"] = row.context_length ? nlohmann::json(*row.context_length) : nlohmann::json(nullptr);
  out["price_input_per_m"] = finite_or_null(input);
  out["price_output_per_m"] = finite_or_null(output);
  out["free"] = free_id || free_prices;
  return out;
}

}  // namespace torvex::quillon_account
