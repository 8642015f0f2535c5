/*
 * Turns a call's payload into argument look-ups and keeps the first failure as the rejection text.
 * find() does the parsing, and the readers in the header go on from the member it returns. Each
 * kind of failure ends up in rejection_, which reject() sends as the answer.
 */
#include "webshell/arg_reader.h"

#include <string>
#include <variant>

namespace torvex::webshell {

ArgReader::ArgReader(const ShellHandle& shell, const Invocation& call)
    : shell_(shell), command_(call.command()), call_(&call) {
  if (std::holds_alternative<RawBytes>(call.args())) bytes_ = true;
}

const strict_json::Content* ArgReader::find(std::string_view key) {
  if (bytes_) {
    fail(key, "command " + command_ + " expected a value for key " + std::string(key) +
                  " but the IPC call used a bytes payload");
    return nullptr;
  }
  // Parsed at most once: a success stays in object_ and a failure in parse_error_, and either one
  // stops a second parse.
  if (!object_ && !parse_error_) {
    const std::string& text = std::get<std::string>(call_->args());
    auto parsed = strict_json::parse_json(text.empty() ? std::string_view("{}") : std::string_view(text));
    if (auto* failure = std::get_if<strict_json::ParseFailure>(&parsed)) {
      parse_error_ = failure->message;
    } else {
      object_ = std::move(std::get<strict_json::Parsed>(parsed).root);
      // Arguments that are not an object have no members.
      if (object_->kind != strict_json::Content::Kind::Map) object_->map.clear();
    }
  }
  if (parse_error_) {
    fail(key, *parse_error_);
    return nullptr;
  }
  // The last of two equal keys wins, as the page's JSON reader would have it.
  const strict_json::Content* found = nullptr;
  for (const auto& [name, value] : object_->map) {
    if (name == key) found = &value;
  }
  return found;
}

std::string_view ArgReader::member_text(const strict_json::Content& value) const {
  // begin and end are offsets into the argument text: in {"a":12} the member a has begin 5 and end
  // 7, which gives "12". The view lasts only as long as the call's arguments.
  const std::string& text = std::get<std::string>(call_->args());
  return std::string_view(text).substr(value.begin, value.end - value.begin);
}

void ArgReader::fail(std::string_view key, std::string_view cause) {
  if (failed()) return;
  rejection_ = "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + std::string(cause);
}

void ArgReader::fail_missing(std::string_view key) {
  fail(key, "command " + command_ + " missing required key " + std::string(key));
}

void ArgReader::fail_state(std::string_view param) {
  if (failed()) return;
  rejection_ = "state not managed for field `" + std::string(param) + "` on command `" + command_ + "`";
}

void ArgReader::reject(Invocation& call) const {
  // Without a failure nothing is sent and the call stays open.
  if (failed()) call.answer(CommandAnswer(*rejection_));
}

}  // namespace torvex::webshell
