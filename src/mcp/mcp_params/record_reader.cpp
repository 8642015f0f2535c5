#include "mcp_params/record_reader.h"

#include <vector>

namespace torvex::mcp_params::detail {

using nlohmann::json;

std::string expected_list(std::span<const std::string_view> names) {
  auto quoted = [](std::string_view n) { return "`" + std::string(n) + "`"; };
  if (names.size() == 1) return quoted(names[0]);
  if (names.size() == 2) return quoted(names[0]) + " or " + quoted(names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += quoted(names[i]);
  }
  return out;
}

namespace {

std::size_t index_of_name(const std::string& text, std::span<const std::string_view> names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (text == names[i]) return i;
  }
  throw foundation::JsonReadError("unknown variant `" + text + "`, expected " + expected_list(names));
}

}  // namespace

std::size_t read_enum_index(const json& value, std::span<const std::string_view> names) {
  if (value.is_string()) return index_of_name(value.get<std::string>(), names);
  if (value.is_object()) {
    if (value.size() != 1) throw foundation::JsonReadError("invalid value: map, expected map with a single key");
    const auto entry = value.begin();
    const std::size_t index = index_of_name(entry.key(), names);
    if (!entry.value().is_null()) foundation::throw_invalid_type(entry.value(), "unit");
    return index;
  }
  foundation::throw_invalid_type(value, "string or map");
}

void read_record(const json& args, std::string_view record, std::span<const Field> fields) {
  std::vector<bool> seen(fields.size(), false);
  if (args.is_array()) {
    if (args.size() > fields.size()) {
      throw foundation::JsonReadError("invalid length " + std::to_string(args.size()) + ", expected struct " +
                                      std::string(record) + " with " + std::to_string(fields.size()) + " elements");
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
      fields[i].read(args[i]);
      seen[i] = true;
    }
    for (std::size_t i = args.size(); i < fields.size(); ++i) {
      if (fields[i].required) {
        throw foundation::JsonReadError("invalid length " + std::to_string(args.size()) + ", expected struct " +
                                        std::string(record) + " with " + std::to_string(fields.size()) + " elements");
      }
      fields[i].read(json(nullptr));
    }
    return;
  }
  if (!args.is_object()) foundation::throw_invalid_type(args, "struct " + std::string(record));
  // nlohmann's objects keep their keys in byte order: the walk below visits
  // them in that order whatever the order of the request text.
  for (const auto& [key, value] : args.items()) {
    std::size_t i = 0;
    while (i < fields.size() && fields[i].key != key) ++i;
    if (i == fields.size()) {
      std::vector<std::string_view> names;
      for (const Field& f : fields) names.push_back(f.key);
      throw foundation::JsonReadError("unknown field `" + key + "`, expected " + expected_list(names));
    }
    fields[i].read(value);
    seen[i] = true;
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (seen[i]) continue;
    if (fields[i].required) throw foundation::JsonReadError("missing field `" + std::string(fields[i].key) + "`");
    fields[i].read(json(nullptr));
  }
}

void read_optional(const json& j, std::optional<double>& out) {
  if (j.is_null()) {
    out.reset();
    return;
  }
  if (!j.is_number()) foundation::throw_invalid_type(j, "f64");
  out = j.get<double>();
}

void read_optional(const json& j, std::optional<bool>& out) {
  if (j.is_null()) {
    out.reset();
    return;
  }
  if (!j.is_boolean()) foundation::throw_invalid_type(j, "a boolean");
  out = j.get<bool>();
}

}  // namespace torvex::mcp_params::detail
