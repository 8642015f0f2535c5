/*
 * Turns a record's descriptor table into a strict read from JSON, a JSON object written back and a
 * JSON Schema. read_record picks the object, confirm or array reader, and these hand each value to
 * the field's own read function through an untyped record pointer. Faults travel up as
 * JsonReadError, and read_record turns them into a returned message. The enumeration, copying and
 * nullability helpers serve the header's templates, which the field functions are made from.
 */
#include "mcp_params/record_reader.h"

#include <utility>
#include <vector>

namespace torvex::mcp_params::kit {

using foundation::JsonReadError;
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

// The match is exact, and the header's readers cast the position found straight to the enumerator,
// so a table must list its values in enumerator order starting at 0. The list of names is built
// only once the search has failed.
std::size_t index_of_name(const std::string& text, const EnumInfo& info) {
  for (std::size_t i = 0; i < info.values.size(); ++i) {
    if (text == info.values[i].wire) return i;
  }
  std::vector<std::string_view> names;
  names.reserve(info.values.size());
  for (const EnumValue& v : info.values) names.push_back(v.wire);
  throw JsonReadError("unknown variant `" + text + "`, expected " + expected_list(names));
}

}  // namespace

std::size_t read_enum_index(const json& value, const EnumInfo& info) {
  if (value.is_string()) return index_of_name(value.get_ref<const std::string&>(), info);
  if (value.is_object()) {
    // Tested first so that begin() has an entry to point at. The name is then judged before its
    // value, so an unknown name is reported even when the value beside it is not null.
    if (value.size() != 1) throw JsonReadError("invalid value: map, expected map with a single key");
    const auto entry = value.begin();
    const std::size_t index = index_of_name(entry.key(), info);
    if (!entry.value().is_null()) foundation::throw_invalid_type(entry.value(), "unit");
    return index;
  }
  foundation::throw_invalid_type(value, "string or map");
}

json enum_schema(const EnumInfo& info) {
  bool described = false;
  // One described value is enough to switch the whole list to the oneOf form, where the
  // undescribed ones simply carry no description.
  for (const EnumValue& v : info.values) described = described || !v.description.empty();
  json schema = json::object();
  if (described) {
    json alternatives = json::array();
    for (const EnumValue& v : info.values) {
      json one{{"type", "string"}, {"const", std::string(v.wire)}};
      if (!v.description.empty()) one["description"] = std::string(v.description);
      alternatives.push_back(std::move(one));
    }
    schema["oneOf"] = std::move(alternatives);
  } else {
    json names = json::array();
    for (const EnumValue& v : info.values) names.push_back(std::string(v.wire));
    schema["type"] = "string";
    schema["enum"] = std::move(names);
  }
  if (!info.description.empty()) schema["description"] = std::string(info.description);
  return schema;
}

// Works from an explicit list of containers still to fill. For {"a": [1, {}]} the root places an
// empty array under a and queues it; that array then copies 1, places an empty object and queues
// that in turn. The order of visits does not matter, because each queued pair fills its own
// container.
json copy_json(const json& value) {
  if (!value.is_structured()) return value;
  json out = value.is_array() ? json::array() : json::object();
  struct Pending {
    const json* from;
    json* to;
  };
  std::vector<Pending> pending{{&value, &out}};
  while (!pending.empty()) {
    // Taken by value, because the pushes below may move the list's storage.
    const Pending p = pending.back();
    pending.pop_back();
    if (p.from->is_array()) {
      // Reserved first: the elements filled below must not move while the
      // pending list points at them.
      p.to->get_ref<json::array_t&>().reserve(p.from->size());
      for (const json& item : *p.from) {
        if (item.is_structured()) {
          p.to->push_back(item.is_array() ? json::array() : json::object());
          pending.push_back({&item, &p.to->back()});
        } else {
          p.to->push_back(item);
        }
      }
    } else {
      for (auto it = p.from->begin(); it != p.from->end(); ++it) {
        // Objects need no reservation: nlohmann's default object is a std::map, whose entries stay
        // in place as others are added, so the queued address of the slot remains valid.
        json& slot = (*p.to)[it.key()];
        if (it->is_structured()) {
          slot = it->is_array() ? json::array() : json::object();
          pending.push_back({&*it, &slot});
        } else {
          slot = *it;
        }
      }
    }
  }
  return out;
}

json nullable_schema(json schema) {
  if (!schema.is_object()) return schema;
  // A single name such as "string" becomes ["string", "null"]; a list that already holds "null" is
  // not given it twice.
  if (const auto type = schema.find("type"); type != schema.end()) {
    if (type->is_string()) {
      *type = json::array({*type, "null"});
    } else if (type->is_array()) {
      bool has_null = false;
      for (const json& t : *type) has_null = has_null || t == "null";
      if (!has_null) type->push_back("null");
    }
    return schema;
  }
  for (const char* combined : {"$ref", "anyOf", "oneOf", "allOf", "if"}) {
    // An optional enumeration ends up here, its schema being just a "$ref". The function returns
    // as soon as the schema is moved from, so the loop never tests an emptied one.
    if (schema.contains(combined)) return json{{"anyOf", json::array({std::move(schema), json{{"type", "null"}}})}};
  }
  return schema;
}

namespace {

std::string display_name(const RecordInfo& info) { return "struct " + std::string(info.name); }

std::vector<std::string_view> declared_keys(const RecordInfo& info) {
  std::vector<std::string_view> keys;
  keys.reserve(info.fields.size());
  for (const FieldInfo& f : info.fields) keys.push_back(f.key);
  return keys;
}

// The pointer leads into the field table itself; the object readers subtract the table's start
// from it to get the field's index in their seen list, so it must not point at a copy.
const FieldInfo* find_field(const RecordInfo& info, const std::string& key) {
  for (const FieldInfo& f : info.fields) {
    if (f.key == key) return &f;
  }
  return nullptr;
}

// The seen list runs parallel to the field table. Optional and defaulted keys are passed over,
// which leaves their members at the values they had before reading.
void check_required(const RecordInfo& info, const std::vector<bool>& seen) {
  for (std::size_t i = 0; i < info.fields.size(); ++i) {
    if (!seen[i] && info.fields[i].presence == Presence::Required) {
      throw JsonReadError("missing field `" + std::string(info.fields[i].key) + "`");
    }
  }
}

// A plain record from an object: the first fault in key order wins, then
// the first required key missing in declaration order.
void read_plain_object(const RecordInfo& info, void* record, const json& args) {
  std::vector<bool> seen(info.fields.size(), false);
  for (const auto& [key, value] : args.items()) {
    const FieldInfo* f = find_field(info, key);
    // An unknown key stops the reading at once: {"zzz": 1} given to PrepJobIdParams reports zzz
    // and not the missing jobId.
    if (f == nullptr)
      throw JsonReadError("unknown field `" + key + "`, expected " + expected_list(declared_keys(info)));
    f->read(record, value);
    seen[static_cast<std::size_t>(f - info.fields.data())] = true;
  }
  check_required(info, seen);
}

// A record with a confirm part: its own keys first, then `confirm` from the
// entries it did not claim, then whatever is left over.
void read_confirm_object(const RecordInfo& info, void* record, const json& args) {
  std::vector<bool> seen(info.fields.size(), false);
  // Unclaimed entries are only noted, so an unknown key is reported last: {"extra": 1} given to
  // PrepDuplicateResolveParams fails on the missing groupId instead. The pointers refer into the
  // arguments, which outlive this list.
  std::vector<std::pair<std::string, const json*>> aside;
  for (const auto& [key, value] : args.items()) {
    if (const FieldInfo* f = find_field(info, key)) {
      f->read(record, value);
      seen[static_cast<std::size_t>(f - info.fields.data())] = true;
    } else {
      aside.emplace_back(key, &value);
    }
  }
  check_required(info, seen);
  auto confirm = aside.end();
  for (auto it = aside.begin(); it != aside.end(); ++it) {
    if (it->first == kConfirmKey) confirm = it;
  }
  if (confirm == aside.end()) throw JsonReadError("missing field `confirm`");
  if (!confirm->second->is_boolean()) foundation::throw_invalid_type(*confirm->second, "a boolean");
  // The accessor casts to the concrete record type before going to its base, since a void pointer
  // to the record need not equal the address of its confirm part.
  info.confirm(record)->confirm = confirm->second->get<bool>();
  // Erased only after its value has been used, as this invalidates the iterator. The remaining
  // entries keep their key order, so the first unknown key is the one named.
  aside.erase(confirm);
  if (!aside.empty()) throw JsonReadError("unknown field `" + aside.front().first + "`");
}

// The positional form: values in declaration order. A short array leaves
// the optional and defaulted keys past its end as they are and fails on the
// first required one, naming its position; a long one fails once every key
// has been read.
void read_array(const RecordInfo& info, void* record, const json& args) {
  const std::size_t n = info.fields.size();
  // For PrepJobIdParams, [] fails with "invalid length 0, expected struct PrepJobIdParams with 1
  // element", while [7, 8] reads the 7 and then fails with length 2.
  for (std::size_t i = 0; i < n; ++i) {
    if (i < args.size()) {
      info.fields[i].read(record, args[i]);
    } else if (info.fields[i].presence == Presence::Required) {
      throw JsonReadError("invalid length " + std::to_string(i) + ", expected " + display_name(info) + " with " +
                          std::to_string(n) + (n == 1 ? " element" : " elements"));
    }
  }
  if (args.size() > n) {
    throw JsonReadError("invalid length " + std::to_string(args.size()) + ", expected fewer elements in array");
  }
}

// Integer bounds are converted so that they appear as 1 and not 1.0. The cast drops a fraction,
// and the bound must fit a signed 64-bit integer.
json bound_value(double v, bool integer) {
  if (integer) return json(static_cast<std::int64_t>(v));
  return json(v);
}

}  // namespace

// Fields are written as they are read, so after a failure the record may be partly filled and
// should be discarded, as deserialize does. Exceptions other than JsonReadError pass through to
// the caller.
std::optional<std::string> read_record(const RecordInfo& info, void* record, const json& args) {
  try {
    const bool confirm_part = info.confirm != nullptr;
    if (args.is_object()) {
      if (confirm_part) {
        read_confirm_object(info, record, args);
      } else {
        read_plain_object(info, record, args);
      }
    } else if (args.is_array() && !confirm_part) {
      // A confirm record given as an array falls through to the type error, so its flag has to be
      // given by name.
      read_array(info, record, args);
    } else {
      foundation::throw_invalid_type(args, display_name(info));
    }
    return std::nullopt;
  } catch (const JsonReadError& e) {
    return std::string(e.what());
  }
}

// A default-made RecordStartParams gives {"format": null, "title": null}; those nulls are accepted
// again when read.
json write_record(const RecordInfo& info, const void* record) {
  json out = json::object();
  for (const FieldInfo& f : info.fields) out[std::string(f.key)] = f.write(record);
  if (info.confirm_const != nullptr) out[std::string(kConfirmKey)] = info.confirm_const(record)->confirm;
  return out;
}

json record_schema(const RecordInfo& info) {
  // Shared by the whole loop, so an enumeration used by two fields is filed once.
  json definitions = json::object();
  json properties = json::object();
  json required = json::array();
  for (const FieldInfo& f : info.fields) {
    json schema = f.schema(definitions);  // an optional's kind is already nullable
    // Bounds are applied after the kind's schema so that they replace the limits it brings, such
    // as the 0 of an unsigned type.
    if (f.bounds.minimum) schema["minimum"] = bound_value(*f.bounds.minimum, f.integer_bounds);
    if (f.bounds.maximum) schema["maximum"] = bound_value(*f.bounds.maximum, f.integer_bounds);
    if (!f.description.empty()) schema["description"] = std::string(f.description);
    // The default is taken from a freshly made record, so it follows the member's initial value
    // without being stated twice.
    if (f.presence == Presence::Defaulted && info.defaults == SchemaDefaults::Published)
      schema["default"] = f.initial();
    if (f.presence == Presence::Required) required.push_back(std::string(f.key));
    properties[std::string(f.key)] = std::move(schema);
  }
  // Added after the loop so that `confirm` stands last in the required list; it is never given a
  // default.
  if (info.confirm != nullptr) {
    properties[std::string(kConfirmKey)] = json{{"type", "boolean"}, {"description", std::string(kConfirmDescription)}};
    required.push_back(std::string(kConfirmKey));
  }
  json root{{"$schema", std::string(kSchemaDialect)},
            {"title", std::string(info.name)},
            {"type", "object"},
            {"properties", std::move(properties)},
            {"additionalProperties", false}};
  if (!required.empty()) root["required"] = std::move(required);
  if (!definitions.empty()) root["$defs"] = std::move(definitions);
  return root;
}

}  // namespace torvex::mcp_params::kit
