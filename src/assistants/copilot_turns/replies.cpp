// Chat-completion replies: a streamed one line by line, a whole one at once.

#include <algorithm>

#include "copilot_turns/copilot_turns.h"
#include "foundation/unicode.h"
#include "foundation/utf8.h"

namespace torvex::agent_loop {

namespace {

using nlohmann::json;

// A non-negative integer index (kMaxToolCallSlots for one past the last
// slot or larger); 0 for anything else.
std::size_t slot_of(const json& entry) {
  // An entry without an index, as for a server that sends one call at a time, lands in slot 0, and
  // so does a negative or non-integer index.
  auto it = entry.find("index");
  if (it == entry.end()) return 0;
  // The 64-bit value is clamped before the cast, so a huge index can't wrap to a small valid slot
  // where size_t is narrower. The clamped value equals kMaxToolCallSlots, which push_line skips.
  if (it->is_number_unsigned()) return static_cast<std::size_t>(std::min<std::uint64_t>(it->get<std::uint64_t>(), kMaxToolCallSlots));
  return 0;
}

// The result points into the object and is valid only while that object lives unchanged. An
// explicit null counts as absent, so "content": null reads the same as no content at all.
const json* string_member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? &*it : nullptr;
}

}  // namespace

// Takes one complete line and returns only the new visible text. Tool call fragments are stored
// silently in slots_ until finish(), so nullopt means "nothing to show", not "end of stream" or
// "error". Blank lines, other event fields, "[DONE]" and malformed JSON all end that way too.
std::optional<std::string> SseAccumulator::push_line(std::string_view line) {
  if (line.size() <= 4 || line.substr(0, 5) != "data:") return std::nullopt;
  const auto payload = foundation::trim_unicode_space(line.substr(5));
  if (payload.empty() || payload == "[DONE]") return std::nullopt;
  // With exceptions switched off, bad JSON comes back as a discarded value, so one broken line is
  // skipped and the stream goes on.
  const auto value = json::parse(payload, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  const auto choices = value.find("choices");
  if (choices == value.end() || !choices->is_array() || choices->empty()) return std::nullopt;
  const auto& first = (*choices)[0];
  if (!first.is_object() || !first.contains("delta")) return std::nullopt;
  const auto& delta = first["delta"];
  if (!delta.is_object()) return std::nullopt;
  if (auto calls = delta.find("tool_calls"); calls != delta.end() && calls->is_array()) {
    for (const auto& entry : *calls) {
      // An index above the last slot (or one that is not a number the
      // slots can hold) is ignored.
      const auto slot = slot_of(entry);
      if (slot >= kMaxToolCallSlots) continue;
      // Slots may open out of order: index 2 arriving first makes slots 0 to 2, and finish() drops
      // those that never get a name.
      if (slots_.size() <= slot) slots_.resize(slot + 1);
      auto& pending = slots_[slot];
      // The id is replaced while name and arguments are appended, because the latter come in
      // pieces: {"a" followed by :1} gives {"a":1}. The pieces need not be valid JSON one by one,
      // so nothing is parsed here.
      if (const auto* id = string_member(entry, "id")) pending.id = id->get<std::string>();
      if (entry.is_object() && entry.contains("function")) {
        const auto& function = entry["function"];
        if (const auto* name = string_member(function, "name")) pending.name += name->get<std::string>();
        if (const auto* args = string_member(function, "arguments")) pending.arguments += args->get<std::string>();
      }
    }
  }
  const auto* content = string_member(delta, "content");
  if (content == nullptr || content->get_ref<const std::string&>().empty()) return std::nullopt;
  content_ += content->get_ref<const std::string&>();
  return content->get<std::string>();
}

// Hands over everything gathered and leaves the accumulator empty, ready for another reply. Call
// it after the last push_line, since a call's arguments are complete only then.
ModelReply SseAccumulator::finish() {
  ModelReply reply;
  reply.content = std::move(content_);
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    auto& slot = slots_[i];
    // The made-up id uses the slot number, not the position in the output: if slot 0 has no name
    // and slot 1 has no id, the only call returned is "call_1".
    if (slot.id.empty()) slot.id = "call_" + std::to_string(i);
    if (!slot.name.empty()) reply.tool_calls.push_back(std::move(slot));
  }
  slots_.clear();
  content_.clear();
  return reply;
}

// Reads the whole reply under the same rules as the stream, with "message" in place of "delta". A
// missing or misshapen level ends the reading and returns what was found so far, so text survives
// even if the calls are unusable.
ModelReply parse_full_completion(const json& reply) {
  ModelReply out;
  if (!reply.is_object()) return out;
  const auto choices = reply.find("choices");
  if (choices == reply.end() || !choices->is_array() || choices->empty()) return out;
  const auto& first = (*choices)[0];
  if (!first.is_object() || !first.contains("message")) return out;
  const auto& message = first["message"];
  if (const auto* content = string_member(message, "content")) out.content = content->get<std::string>();
  if (!message.is_object()) return out;
  const auto calls = message.find("tool_calls");
  if (calls == message.end() || !calls->is_array()) return out;
  for (std::size_t p = 0; p < calls->size(); ++p) {
    const auto& entry = (*calls)[p];
    if (!entry.is_object() || !entry.contains("function")) continue;
    const auto& function = entry["function"];
    const auto* name = string_member(function, "name");
    if (name == nullptr) continue;
    PendingCall call;
    const auto* id = string_member(entry, "id");
    // The position counts skipped entries as well, so a call's id doesn't depend on whether its
    // neighbours were usable.
    call.id = id != nullptr ? id->get<std::string>() : "call_" + std::to_string(p);
    call.name = name->get<std::string>();
    const auto* args = string_member(function, "arguments");
    call.arguments = args != nullptr ? args->get<std::string>() : "{}";
    out.tool_calls.push_back(std::move(call));
  }
  return out;
}

namespace {

// Strips line ends and trailing blanks only; leading blanks stay. Decoding waits until the whole
// line is there, so a multi-byte character split between two network pieces is joined before it is
// read as UTF-8.
std::string trimmed_line(std::string_view raw) {
  std::size_t end = raw.size();
  while (end > 0 && (raw[end - 1] == '\n' || raw[end - 1] == '\r' || raw[end - 1] == ' ' || raw[end - 1] == '\t')) --end;
  return foundation::to_utf8_lossy(raw.substr(0, end));
}

}  // namespace

// Pieces may break anywhere: "data: a\nda" delivers "data: a" and keeps "da" until the rest
// arrives. Blank lines are delivered as empty strings. The callback must not feed this same
// splitter, since the loop holds offsets into pending_.
void LineSplitter::feed(std::string_view piece, const LineFn& line) {
  pending_.append(piece);
  std::size_t from = 0;
  for (auto lf = pending_.find('\n', from); lf != std::string::npos; lf = pending_.find('\n', from)) {
    line(trimmed_line(std::string_view(pending_).substr(from, lf + 1 - from)));
    from = lf + 1;
  }
  // Delivered lines are erased once after the loop rather than one by one, so the remainder is
  // moved only once per piece.
  pending_.erase(0, from);
}

// Delivers a last line that had no line feed. A remainder of nothing but white space is dropped,
// unlike a blank line within the stream.
void LineSplitter::finish(const LineFn& line) {
  if (!foundation::trim_unicode_space(pending_).empty()) line(trimmed_line(pending_));
  pending_.clear();
}

}  // namespace torvex::agent_loop
