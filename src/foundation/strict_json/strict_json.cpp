/*
 * Parses text through nlohmann's SAX events, because a finished value tree no longer shows that a
 * key came twice. The builder makes that tree itself and keeps a stack of open containers, each
 * with the JSON pointer that names it. A repeated key is filed in the Document under its object's
 * pointer and does not fail the parse. The lookups at the end then tell a caller whether one of
 * the keys it knows was repeated.
 */
#include "strict_json/strict_json.h"

#include <algorithm>
#include <set>

namespace torvex::strict_json {

namespace {

// Follows JSON Pointer: the key "a/b" becomes "a~1b", so it can't be taken for a key "b" inside
// "a". Going character by character in one pass keeps the "~" of a freshly written "~1" from being
// escaped again.
std::string escape_token(const std::string& key) {
  std::string out;
  for (char c : key) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
  return out;
}

// Builds the value tree like nlohmann's own DOM parser, and records repeated
// keys on the way.
class Builder : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit Builder(Document& doc) : doc_(doc) {}

  bool null() override { return add(nullptr); }
  bool boolean(bool v) override { return add(v); }
  bool number_integer(number_integer_t v) override { return add(v); }
  bool number_unsigned(number_unsigned_t v) override { return add(v); }
  bool number_float(number_float_t v, const string_t&) override { return add(v); }
  bool string(string_t& v) override { return add(v); }
  bool binary(binary_t& v) override { return add(nlohmann::json::binary(v)); }

  bool start_object(std::size_t) override { return open(nlohmann::json::object()); }
  bool key(string_t& k) override {
    Frame& f = stack_.back();
    // The insert fails from the second occurrence on, so a key given three times is listed twice.
    if (!f.keys.insert(k).second) doc_.repeated_keys[f.pointer].push_back(k);
    // The value arrives in a later event; place() then reads the key from here.
    f.pending_key = k;
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return open(nlohmann::json::array()); }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  // Returning false makes sax_parse stop and return false; parse() then picks up the text kept
  // here.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error_ = ex.what();
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  struct Frame {
    // Points into the tree under doc_.root. It stays valid because a parent array can only grow,
    // and move its elements, after this child's frame has been popped.
    nlohmann::json* value;
    std::string pointer;
    std::set<std::string> keys;
    std::string pending_key;
  };

  // Places a value in the open container (or as the root) and answers where
  // it went and under which pointer.
  std::pair<nlohmann::json*, std::string> place(nlohmann::json v) {
    if (stack_.empty()) {
      doc_.root = std::move(v);
      return {&doc_.root, std::string()};
    }
    Frame& f = stack_.back();
    if (f.value->is_array()) {
      // Taken before the push, so it is the index the new element gets.
      const std::size_t index = f.value->size();
      f.value->push_back(std::move(v));
      return {&f.value->back(), element_pointer(f.pointer, index)};
    }
    // An equal earlier key yields the same slot, so the last value wins: {"a":1,"a":2} leaves 2.
    nlohmann::json& slot = (*f.value)[f.pending_key];
    slot = std::move(v);
    return {&slot, f.pointer + "/" + escape_token(f.pending_key)};
  }

  template <class V>
  bool add(V&& v) {
    place(nlohmann::json(std::forward<V>(v)));
    return true;
  }

  bool open(nlohmann::json container) {
    // Placed first, so that the frame points at the container inside the tree and not at the local
    // copy.
    auto [where, pointer] = place(std::move(container));
    stack_.push_back(Frame{where, std::move(pointer), {}, {}});
    return true;
  }

  Document& doc_;
  std::vector<Frame> stack_;
  std::string error_;
};

}  // namespace

std::string element_pointer(const std::string& pointer, std::size_t index) {
  return pointer + "/" + std::to_string(index);
}

foundation::Result<Document> parse(std::string_view text) {
  Document doc;
  Builder builder(doc);
  const bool ok = nlohmann::json::sax_parse(text, &builder);
  if (!ok) return foundation::Error(builder.error().empty() ? std::string("invalid JSON text") : builder.error());
  return doc;
}

namespace {

template <class Keys>
std::optional<std::string> first_repeated_of(const Document& doc, const std::string& pointer, const Keys& known) {
  const auto it = doc.repeated_keys.find(pointer);
  if (it == doc.repeated_keys.end()) return std::nullopt;
  // The outer loop runs over the repetitions, so their order decides: with "b" then "a" repeated
  // and both known, the answer is "b".
  for (const auto& key : it->second) {
    if (std::find(known.begin(), known.end(), key) != known.end()) return key;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> first_repeated(const Document& doc, const std::string& pointer,
                                          std::initializer_list<std::string_view> known) {
  return first_repeated_of(doc, pointer, known);
}

std::optional<std::string> first_repeated(const Document& doc, const std::string& pointer,
                                          const std::vector<std::string_view>& known) {
  return first_repeated_of(doc, pointer, known);
}

}  // namespace torvex::strict_json
