/*
 * Parses each input line strictly, hands the call to the App and formats its answer as one line of
 * JSON for a single writer thread. run_stdio drives the loop, where handle_line either posts a
 * bad-request answer itself or leaves a callback that posts the answer once the command has one.
 * Answers go through the queue of LineWriter, whose mutex guards the counters that waiting callers
 * compare. After the input ends the order is finish, delivery of events, then drain, so that late
 * lines still reach the output.
 */
#include "stdio_adapter.h"

#include <openssl/evp.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "strict_json/content.h"

namespace torvex::webshell_tool {

namespace {

// JSON text of a string or value; invalid UTF-8 replaced.
template <class J>
std::string json_text(const J& value) {
  // Indent -1 keeps the text on one line, which the protocol needs. The default error handler
  // would throw on invalid UTF-8.
  return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

// The id is spliced in as raw JSON text, neither quoted nor escaped here, so callers must pass
// valid JSON such as 7, "a" or null.
std::string answer_line(const std::string& id, const webshell::CommandAnswer& answer) {
  if (answer) return "{\"id\":" + id + ",\"ok\":true,\"value\":" + json_text(*answer) + "}";
  return "{\"id\":" + id + ",\"ok\":false,\"error\":" + json_text(nlohmann::json(answer.error())) + "}";
}

// Strict standard Base64: a multiple of four characters of the RFC 4648
// alphabet, "=" only as one or two final characters.
std::optional<std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  // Checked before decoding because EVP_DecodeBlock itself tolerates surrounding whitespace. An
  // "=" ahead of the counted padding fails here too.
  for (std::size_t i = 0; i < text.size() - padding; ++i) {
    const char c = text[i];
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (!ok) return std::nullopt;
  }
  if (text.empty()) return std::string();
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as zero bytes, so they are cut off: "QQ==" gives n = 3, less 2
  // of padding, which leaves the one byte "A".
  out.resize(static_cast<std::size_t>(n) - padding);
  return out;
}

struct Call {
  std::string id = "null";
  std::string cmd;
  // Either the JSON text of the arguments or decoded bytes; a call that gives neither keeps "{}".
  std::variant<std::string, webshell::RawBytes> args = std::string("{}");
};

// The call of one line, or why it is none (with the id when one was read).
std::variant<Call, std::pair<std::string, std::string>> read_call(const std::string& line) {
  auto parsed = strict_json::parse_json(line);
  if (auto* failure = std::get_if<strict_json::ParseFailure>(&parsed)) {
    return std::pair<std::string, std::string>("null", failure->message);
  }
  const strict_json::Content& root = std::get<strict_json::Parsed>(parsed).root;
  if (root.kind != strict_json::Content::Kind::Map) {
    return std::pair<std::string, std::string>("null", "a call is a JSON object, not " + strict_json::describe(root));
  }
  Call call;
  const strict_json::Content* id = nullptr;
  const strict_json::Content* cmd = nullptr;
  const strict_json::Content* args = nullptr;
  const strict_json::Content* bytes = nullptr;
  std::optional<std::string> twice;
  for (const auto& [key, value] : root.map) {
    const strict_json::Content** slot = key == "id"      ? &id
                                        : key == "cmd"   ? &cmd
                                        : key == "args"  ? &args
                                        : key == "bytes" ? &bytes
                                                         : nullptr;
    if (!slot) continue;
    // A repeated key still overwrites its slot, so a line with id 1 and then id 2 is refused under
    // id 2. Only the first repeated key is reported.
    if (*slot && !twice) twice = key;
    *slot = &value;
  }
  // Cut from the line by its offsets, so an id such as 1.0 comes back exactly as sent. This comes
  // before the checks below so that their answers carry the id.
  if (id) call.id = line.substr(id->begin, id->end - id->begin);
  auto bad = [&](std::string why) { return std::pair<std::string, std::string>(call.id, std::move(why)); };
  if (twice) return bad("duplicate key `" + *twice + "`");
  if (!id) return bad("missing key `id`");
  if (!cmd) return bad("missing key `cmd`");
  if (cmd->kind != strict_json::Content::Kind::String) return bad("`cmd` is " + strict_json::describe(*cmd) + ", expected a string");
  call.cmd = cmd->str;
  if (args && bytes) return bad("`args` and `bytes` both given");
  if (args) call.args = line.substr(args->begin, args->end - args->begin);
  if (bytes) {
    auto data = bytes->kind == strict_json::Content::Kind::String ? decode_base64(bytes->str) : std::nullopt;
    if (!data) return bad("`bytes` is not Base64 text");
    call.args = webshell::RawBytes{std::move(*data)};
  }
  return call;
}

bool blank(const std::string& line) {
  return line.find_first_not_of(" \t\r\n") == std::string::npos;
}

}  // namespace

// ---- the writer -----------------------------------------------------------------

struct LineWriter::Impl {
  std::FILE* out;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> queue;
  std::uint64_t queued = 0;   // lines ever queued
  std::uint64_t written = 0;  // of those, written or dropped
  bool failed = false;
  bool stopping = false;
  std::thread thread;

  // Returns the line's ticket, the count of lines with this one included. One thread takes the
  // lines in order, so `written` reaching the ticket means this very line is done.
  std::uint64_t enqueue(std::string line) {
    std::lock_guard lock(mutex);
    queue.push_back(std::move(line));
    // The writer thread and the waiting callers share one condition, so waking just one could wake
    // the wrong one.
    changed.notify_all();
    return ++queued;
  }

  void wait_written(std::uint64_t count) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return written >= count; });
  }

  void loop() {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return stopping || !queue.empty(); });
      // An empty queue here means `stopping` is set; lines queued before the stop are therefore
      // still written.
      if (queue.empty()) return;
      std::string line = std::move(queue.front());
      queue.pop_front();
      const bool skip = failed;
      // The write may block on a slow reader, so it runs unlocked and post() can go on queueing.
      lock.unlock();
      bool ok = true;
      if (!skip) {
        line.push_back('\n');
        ok = std::fwrite(line.data(), 1, line.size(), out) == line.size() && std::fflush(out) == 0;
      }
      lock.lock();
      if (!ok) failed = true;
      // Dropped lines count as well, or write() and drain() would wait for ever once the output
      // has failed.
      ++written;
      changed.notify_all();
    }
  }
};

LineWriter::LineWriter(std::FILE* out) : impl_(std::make_unique<Impl>()) {
  impl_->out = out;
  // Started after `out` is set, as the loop reads it without the lock. The raw pointer stays valid
  // because the destructor joins the thread before Impl is freed.
  impl_->thread = std::thread([impl = impl_.get()] { impl->loop(); });
}

LineWriter::~LineWriter() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    impl_->changed.notify_all();
  }
  impl_->thread.join();
}

void LineWriter::post(std::string line) { impl_->enqueue(std::move(line)); }

void LineWriter::write(std::string line) { impl_->wait_written(impl_->enqueue(std::move(line))); }

void LineWriter::drain() {
  std::uint64_t count = 0;
  {
    std::lock_guard lock(impl_->mutex);
    // A snapshot, so lines posted later do not prolong the wait.
    count = impl_->queued;
  }
  impl_->wait_written(count);
}

// ---- the calls -------------------------------------------------------------------

std::string event_line(const std::string& name, const std::string& payload_json) {
  return "{\"event\":" + json_text(nlohmann::json(name)) + ",\"payload\":" + payload_json + "}";
}

void handle_line(const std::string& line, webshell::App& app, LineWriter& out) {
  if (blank(line)) return;
  auto read = read_call(line);
  if (auto* bad = std::get_if<std::pair<std::string, std::string>>(&read)) {
    out.post(answer_line(bad->first, webshell::CommandAnswer("bad request: " + bad->second)));
    return;
  }
  Call& call = std::get<Call>(read);
  // The callback may run after this function returns: it owns the id but only refers to `out`,
  // which must outlive every open command.
  app.invoke(webshell::Invocation(std::move(call.cmd), std::move(call.args), "main",
                                  app.answer_after_events([&out, id = std::move(call.id)](webshell::CommandAnswer answer) {
                                    out.post(answer_line(id, answer));
                                  })));
}

int run_stdio(quit_signals::InputLines& in, webshell::App& app, LineWriter& out,
              std::chrono::milliseconds finish_wait) {
  while (const auto line = in.next()) handle_line(*line, app, out);
  (void)app.finish(finish_wait);
  // The events the last commands emitted go out before their end.
  (void)app.shell().wait_delivered(std::chrono::seconds(1));
  out.drain();
  return 0;
}

}  // namespace torvex::webshell_tool
