#include "jack_client/jack_client.h"

#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "foundation/close_on_exec.h"
#include "foundation/thread.h"

namespace torvex::jack_client {

using foundation::Error;
using foundation::Result;

namespace {

// Never destroyed: a worker stuck in the library may hold it at exit.
std::mutex& jack_lock() {
  static auto* lock = new std::mutex;  // NOLINT(cppcoreguidelines-owning-memory)
  return *lock;
}

void quiet(const char* /*text*/) {}

// The clients open_client() opened and close_client() has not closed.
// Never destroyed: the exit handler reads it during static destruction.
struct OpenClients {
  std::mutex mutex;
  std::set<jack_client_t*> clients;
};
OpenClients& open_clients() {
  static auto* registry = new OpenClients;  // NOLINT(cppcoreguidelines-owning-memory)
  return *registry;
}

// At exit: every client still open is deactivated, on the lane and within a
// second, so a wedged server cannot hold up the exit. Closing is left to the
// process's end: threads of the program may still hold the handles.
void deactivate_at_exit() {
  std::vector<jack_client_t*> clients;
  {
    std::lock_guard lock(open_clients().mutex);
    clients.assign(open_clients().clients.begin(), open_clients().clients.end());
  }
  if (clients.empty()) return;
  (void)run(
      [clients] {
        for (auto* client : clients) jack_deactivate(client);
      },
      {}, std::chrono::seconds(1));
}

struct Pending {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  bool abandoned = false;
  std::optional<std::string> failure;
};

}  // namespace

std::chrono::milliseconds default_deadline() noexcept {
  const char* text = std::getenv("TORVEX_JACK_DEADLINE_MS");  // NOLINT(concurrency-mt-unsafe)
  if (text == nullptr || *text == '\0') return kDeadline;
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  if (*end != '\0' || value <= 0) return kDeadline;
  return std::chrono::milliseconds(value);
}

Result<void> run(std::function<void()> work, std::function<void()> after_abandon, std::chrono::milliseconds deadline) {
  auto pending = std::make_shared<Pending>();
  // Detached on purpose, never joined: a call into a hung audio server never
  // returns, and the caller is let go at the deadline. It is safe at exit:
  // the thread owns `work` and `after_abandon` and its share of `pending`,
  // and the serialising lock is never destroyed; what a call reaches beyond
  // that, its caller keeps alive through the call's own captures.
  const bool started = foundation::start_detached_thread(
      "torvex-jack", [pending, work = std::move(work), after_abandon = std::move(after_abandon)] {
        std::optional<std::string> failure;
        {
          std::lock_guard<std::mutex> serial(jack_lock());
          failure = foundation::run_guarded("torvex-jack", work);
        }
        bool abandoned = false;
        {
          std::lock_guard<std::mutex> guard(pending->mutex);
          pending->done = true;
          pending->failure = std::move(failure);
          abandoned = pending->abandoned;
        }
        pending->finished.notify_all();
        if (abandoned && after_abandon) after_abandon();
      });
  if (!started) return Error("spawn audio server call");

  std::unique_lock<std::mutex> guard(pending->mutex);
  if (!pending->finished.wait_for(guard, deadline, [&] { return pending->done; })) {
    pending->abandoned = true;
    return Error(std::string(kNotResponding));
  }
  if (pending->failure) return Error(*pending->failure);
  return {};
}

jack_client_t* open_client(const std::string& name) noexcept {
  static std::once_flag silenced;
  std::call_once(silenced, [] {
    jack_set_error_function(&quiet);
    jack_set_info_function(&quiet);
  });
  static std::once_flag registered;
  std::call_once(registered, [] { std::atexit(&deactivate_at_exit); });
  jack_status_t status{};
  jack_client_t* client = jack_client_open(name.c_str(), JackNoStartServer, &status);
  if (client == nullptr) return nullptr;
  // The library leaves its two server sockets inheritable.
  foundation::close_sockets_on_exec();
  try {
    std::lock_guard lock(open_clients().mutex);
    open_clients().clients.insert(client);
  } catch (...) {
    // Without room to note it the client is still good; only the exit
    // handler will not see it.
  }
  return client;
}

void close_client(jack_client_t* client) noexcept {
  if (client == nullptr) return;
  {
    std::lock_guard lock(open_clients().mutex);
    open_clients().clients.erase(client);
  }
  jack_client_close(client);
}

}  // namespace torvex::jack_client
