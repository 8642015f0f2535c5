#pragma once

// The assistant models' small readers: a core error's text form and the
// texts of a JSON answer's members as Qt strings.

#include <QString>

#include <exception>
#include <optional>

#include <nlohmann/json.hpp>

#include "bindings/core_call.h"
#include "shell/json_fields.h"

namespace torvex::models::json_texts {

// The text form of what a core call threw (FfiError's "Case(message: ...)").
inline QString errorText(const std::exception& e) { return QString::fromStdString(bindings::error_text(e)); }

// The text under key, or absent.
inline std::optional<QString> text(const nlohmann::json& o, const char* key) {
  const auto value = json_fields::text(o, key);
  return value ? std::optional<QString>(QString::fromStdString(*value)) : std::nullopt;
}

inline QString textOr(const nlohmann::json& o, const char* key, const QString& fallback) {
  return text(o, key).value_or(fallback);
}

// The number under key, or absent.
inline std::optional<double> number(const nlohmann::json& o, const char* key) {
  const auto it = o.find(key);
  return it != o.end() && it->is_number() ? std::optional<double>(it->get<double>()) : std::nullopt;
}

}  // namespace torvex::models::json_texts
