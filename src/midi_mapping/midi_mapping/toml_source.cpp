// Mapping files from TOML text: the document parsed by toml++, its tables
// turned into the reading kit's tree in document order (toml++ keeps table
// entries sorted by key, so the order is rebuilt from the entries' source
// positions) with byte spans (toml++ counts columns in characters), and
// reading errors drawn with the line they point at.

#include <algorithm>
#include <sstream>

#include <toml++/toml.h>

#include "midi_mapping/midi_mapping.h"
#include "midi_mapping/reading.h"

namespace torvex::midi_mapping {

namespace {

using reading::BufferedValue;
using reading::Entry;
using Kind = BufferedValue::Kind;

// toml++ descends once per part of a dotted key or header; a key path of
// tens of thousands of parts exhausts the stack. Paths are bounded before
// the text reaches it.
constexpr std::size_t kMaxKeyParts = 128;

// Byte offsets of line starts, and the conversion of toml++'s (line,
// column) positions, both counted from 1, columns in characters.
class Positions {
 public:
  explicit Positions(std::string_view text) : text_(text) {
    starts_.push_back(0);
    bool ascii = true;
    for (std::size_t k = 0; k < text.size(); ++k) {
      const char c = text[k];
      if (c == '\n') {
        ascii_.push_back(ascii);
        starts_.push_back(k + 1);
        ascii = true;
      } else if (static_cast<unsigned char>(c) >= 0x80) {
        ascii = false;
      }
    }
    ascii_.push_back(ascii);
  }

  std::size_t offset(std::uint32_t line, std::uint32_t column) const {
    if (line == 0) return 0;
    if (line > starts_.size()) return text_.size();
    const std::size_t start = starts_[line - 1];
    const std::size_t end = line < starts_.size() ? starts_[line] - 1 : text_.size();
    if (ascii_[line - 1]) return std::min(end, start + (column > 0 ? column - 1 : 0));
    std::size_t at = start;
    for (std::uint32_t c = 1; c < column && at < end; ++c) {
      ++at;
      while (at < end && (static_cast<unsigned char>(text_[at]) & 0xC0) == 0x80) ++at;
    }
    return at;
  }

  Span span(const toml::source_region& r) const {
    Span s{offset(r.begin.line, r.begin.column), offset(r.end.line, r.end.column)};
    if (s.end <= s.begin) s.end = std::min(text_.size(), s.begin + 1);
    return s;
  }

 private:
  std::string_view text_;
  std::vector<std::size_t> starts_;
  std::vector<bool> ascii_;  // per line: no byte above 0x7F
};

bool before(const toml::source_position& a, const toml::source_position& b) {
  return a.line != b.line ? a.line < b.line : a.column < b.column;
}

template <class T>
std::string stream_text(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// One document's conversion; the entries of the tables being converted
// share one list, in which each table sorts its own slice.
class Converter {
 public:
  explicit Converter(const Positions& pos) : pos_(pos) {}

  void convert(const toml::node& node, BufferedValue& out) {
    const Positions& pos = pos_;
    out.has_span = true;
    out.span = pos.span(node.source());
    switch (node.type()) {
      case toml::node_type::table: {
        const auto& table = *node.as_table();
        out.kind = Kind::Map;
        const std::size_t first = scratch_.size();
        for (auto&& [key, value] : table) scratch_.emplace_back(&key, &value);
        const std::size_t count = scratch_.size() - first;
        const auto slice = scratch_.begin() + static_cast<std::ptrdiff_t>(first);
        const auto by_position = [](const auto& x, const auto& y) {
          return before(x.first->source().begin, y.first->source().begin);
        };
        if (count <= 32) {
          // Tables are small: an insertion sort keeps equal positions in order
          // without a buffer of its own.
          for (std::size_t k = 1; k < count; ++k) {
            const auto item = slice[static_cast<std::ptrdiff_t>(k)];
            std::size_t j = k;
            while (j > 0 && by_position(item, slice[static_cast<std::ptrdiff_t>(j - 1)])) {
              slice[static_cast<std::ptrdiff_t>(j)] = slice[static_cast<std::ptrdiff_t>(j - 1)];
              --j;
            }
            slice[static_cast<std::ptrdiff_t>(j)] = item;
          }
        } else {
          std::stable_sort(slice, slice + static_cast<std::ptrdiff_t>(count), by_position);
        }
        out.map.resize(count);
        for (std::size_t k = 0; k < count; ++k) {
          // Indexed afresh each time: the nested tables grow the list.
          const auto [key, value] = scratch_[first + k];
          Entry& e = out.map[k];
          e.key = std::string(key->str());
          if (key->source().begin.line != 0) {
            e.has_key_span = true;
            e.key_span = pos.span(key->source());
          }
          convert(*value, e.value);
        }
        scratch_.resize(first);
        return;
      }
      case toml::node_type::array: {
        const auto& array = *node.as_array();
        out.kind = Kind::Seq;
        out.seq.resize(array.size());
        for (std::size_t k = 0; k < array.size(); ++k) convert(array[k], out.seq[k]);
        return;
      }
      case toml::node_type::string:
        out.kind = Kind::String;
        out.str = node.as_string()->get();
        return;
      case toml::node_type::integer:
        out.kind = Kind::Signed;
        out.i = node.as_integer()->get();
        return;
      case toml::node_type::floating_point:
        out.kind = Kind::Float;
        out.f = node.as_floating_point()->get();
        return;
      case toml::node_type::boolean:
        out.kind = Kind::Bool;
        out.boolean = node.as_boolean()->get();
        return;
      case toml::node_type::date:
      case toml::node_type::time:
      case toml::node_type::date_time: {
        out.kind = Kind::Map;
        out.datetime = true;
        Entry e;
        e.key = std::string(reading::kDatetimeKey);
        e.value.kind = Kind::String;
        if (const auto* d = node.as_date()) {
          e.value.str = stream_text(d->get());
        } else if (const auto* t = node.as_time()) {
          e.value.str = stream_text(t->get());
        } else {
          e.value.str = stream_text(node.as_date_time()->get());
        }
        out.map.push_back(std::move(e));
        return;
      }
      case toml::node_type::none:
        break;
    }
    out.kind = Kind::Null;
  }

 private:
  const Positions& pos_;
  std::vector<std::pair<const toml::key*, const toml::node*>> scratch_;
};

// Finds a key path (header parts, then the parts of the keys of enclosing
// inline tables and of the key itself) longer than the limit, by a light
// scan that knows strings, comments and brackets; returns the span of the
// first part of the offending key.
std::optional<Span> overlong_key_path(std::string_view text) {
  struct Frame {
    std::size_t base;
  };
  std::vector<Frame> stack;
  std::size_t header_parts = 0;
  bool line_start = true;
  bool in_header = false;
  bool after_eq = false;
  std::size_t pending = 0;  // full parts of the key whose value follows
  std::size_t chain = 0;
  std::size_t chain_begin = 0;
  std::size_t first_len = 0;
  enum class Last { None, Part, Dot } last = Last::None;

  auto base = [&]() { return stack.empty() ? header_parts : stack.back().base; };
  auto reset = [&]() {
    chain = 0;
    last = Last::None;
  };
  auto part = [&](std::size_t begin, std::size_t len) {
    if (last == Last::Dot) {
      ++chain;
    } else {
      chain = 1;
      chain_begin = begin;
      first_len = len;
    }
    last = Last::Part;
  };

  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    if (c == '\n') {
      if (stack.empty()) line_start = true;
      reset();
      ++i;
      continue;
    }
    if (c == '#') {
      while (i < n && text[i] != '\n') ++i;
      continue;
    }
    if (c == '"' || c == '\'') {
      const std::size_t begin = i;
      const bool triple = i + 2 < n && text[i + 1] == c && text[i + 2] == c;
      if (triple) {
        i += 3;
        while (i < n) {
          if (text[i] == c && i + 2 < n && text[i + 1] == c && text[i + 2] == c) break;
          if (c == '"' && text[i] == '\\') ++i;
          ++i;
        }
        i = std::min(n, i + 3);
      } else {
        ++i;
        while (i < n && text[i] != c && text[i] != '\n') {
          if (c == '"' && text[i] == '\\') ++i;
          ++i;
        }
        if (i < n && text[i] == c) ++i;
      }
      part(begin, i - begin);
      line_start = false;
      continue;
    }
    const bool bare =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '+';
    if (bare) {
      const std::size_t begin = i;
      while (i < n) {
        const char b = text[i];
        if (!((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '_' || b == '-' ||
              b == '+')) {
          break;
        }
        ++i;
      }
      part(begin, i - begin);
      line_start = false;
      continue;
    }
    ++i;
    switch (c) {
      case '.':
        if (last == Last::Part) {
          last = Last::Dot;
        } else {
          reset();
        }
        break;
      case '=':
        if (last == Last::Part) {
          pending = base() + chain;
          if (pending > kMaxKeyParts) return Span{chain_begin, chain_begin + first_len};
          after_eq = true;
        }
        reset();
        break;
      case '[':
        if (stack.empty() && line_start && !after_eq) {
          in_header = true;
          if (i < n && text[i] == '[') ++i;
        } else {
          stack.push_back(Frame{after_eq ? pending : base()});
          after_eq = false;
        }
        reset();
        break;
      case '{':
        stack.push_back(Frame{after_eq ? pending : base()});
        after_eq = false;
        reset();
        break;
      case ']':
        if (in_header) {
          if (last == Last::Part) {
            header_parts = chain;
            if (header_parts > kMaxKeyParts) return Span{chain_begin, chain_begin + first_len};
          }
          in_header = false;
          if (i < n && text[i] == ']') ++i;
        } else if (!stack.empty()) {
          stack.pop_back();
        }
        reset();
        break;
      case '}':
        if (!stack.empty()) stack.pop_back();
        reset();
        break;
      default:
        // Commas and any other byte end the key in progress.
        after_eq = false;
        reset();
        break;
    }
    line_start = false;
  }
  return std::nullopt;
}

}  // namespace

std::string TomlReadError::render() const {
  if (!span) {
    std::string out = message + "\n";
    if (!key_path.empty()) {
      out += "in `";
      for (std::size_t k = 0; k < key_path.size(); ++k) {
        if (k > 0) out += ".";
        out += key_path[k];
      }
      out += "`\n";
    }
    return out;
  }
  const std::size_t begin = std::min(span->begin, text.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t k = 0; k < begin; ++k) {
    if (text[k] == '\n') {
      ++line;
      line_start = k + 1;
    }
  }
  std::size_t column = 1;
  for (std::size_t k = line_start; k < begin; ++k) {
    if ((static_cast<unsigned char>(text[k]) & 0xC0) != 0x80) ++column;
  }
  std::size_t line_end = text.find('\n', line_start);
  if (line_end == std::string::npos) line_end = text.size();
  const std::string_view line_text = std::string_view(text).substr(line_start, line_end - line_start);
  const std::string line_number = std::to_string(line);
  const std::string gutter(line_number.size() + 1, ' ');
  const std::size_t span_len = span->end > span->begin ? span->end - span->begin : 1;
  const std::size_t carets = std::max<std::size_t>(1, std::min(span_len, line_text.size()));
  std::string out = "TOML parse error at line " + line_number + ", column " + std::to_string(column) + "\n";
  out += gutter + "|\n";
  out += line_number + " | " + std::string(line_text) + "\n";
  out += gutter + "|" + std::string(column, ' ') + std::string(carets, '^') + "\n";
  out += message + "\n";
  return out;
}

foundation::Result<MappingConfig, TomlReadError> read_mapping_toml(std::string_view text) {
  if (const auto bad = overlong_key_path(text)) {
    return TomlReadError{
        "key path of more than " + std::to_string(kMaxKeyParts) + " parts", bad, {}, std::string(text)};
  }
  const Positions positions(text);
  BufferedValue root;
  try {
    const toml::table table = toml::parse(text);
    Converter(positions).convert(table, root);
    // The root table points at the start of the text.
    root.span = Span{0, 0};
  } catch (const toml::parse_error& e) {
    const auto& src = e.source();
    Span s{positions.offset(src.begin.line, src.begin.column), 0};
    s.end = std::min(text.size(), s.begin + 1);
    return TomlReadError{std::string(e.description()), s, {}, std::string(text)};
  } catch (const std::exception& e) {
    return TomlReadError{e.what(), std::nullopt, {}, std::string(text)};
  }
  try {
    return reading::read_config(root, reading::Form::Toml);
  } catch (reading::ReadFailure& f) {
    std::reverse(f.key_path.begin(), f.key_path.end());
    return TomlReadError{std::move(f.message), f.span, std::move(f.key_path), std::string(text)};
  }
}

}  // namespace torvex::midi_mapping
