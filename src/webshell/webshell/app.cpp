#include "webshell/app.h"

#include <condition_variable>
#include <iostream>
#include <mutex>
#include <string>
#include <utility>

#include "app_paths/app_paths.h"
#include "recording_commands/recording_commands.h"
#include "set_recording/recorder.h"
#include "webshell/legacy_invoke.h"
#include "webshell/setup.h"

namespace torvex::webshell {

namespace {

constexpr auto kCloseWait = std::chrono::seconds(10);

// The shell's own per-application folder: <data home>/app.torvex.velmora.
foundation::Result<std::filesystem::path, std::string> own_data_dir(const std::filesystem::path& data_home) {
  if (!data_home.empty()) return data_home / kShellAppId;
  auto home = app_paths::data_home();
  if (!home) return home.error().to_string();
  return *home / kShellAppId;
}

}  // namespace

struct App::Impl {
  // Whether the set-up task was started and has ended; shared with the task,
  // which may outlive the application.
  struct SetupSignal {
    std::mutex mutex;
    std::condition_variable ended;
    bool started = false;
    bool done = false;
  };

  explicit Impl(AppOptions options)
      : shell(own_data_dir(options.data_home), std::move(options.sink)),
        executor(std::make_shared<Executor>()),
        handler(shell, executor) {}

  ShellHandle shell;
  std::shared_ptr<Executor> executor;
  LegacyInvokeHandler handler;

  std::shared_ptr<SetupSignal> setup = std::make_shared<SetupSignal>();
};

App::App(AppOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

App::~App() {
  if (impl_->executor->wait_idle(kCloseWait)) return;
  // A task still runs past the wait: the runtime stays, so that neither the
  // task nor its answer outlives what it uses.
  new std::shared_ptr<Executor>(impl_->executor);  // NOLINT: kept on purpose
}

void App::start() {
  {
    std::lock_guard lock(impl_->setup->mutex);
    if (impl_->setup->started) return;
    impl_->setup->started = true;
  }
  impl_->executor->spawn([signal = impl_->setup, shell = impl_->shell] {
    // The task's end is told however it ends.
    struct Ended {
      Impl::SetupSignal& signal;
      ~Ended() {
        std::lock_guard lock(signal.mutex);
        signal.done = true;
        signal.ended.notify_all();
      }
    } ended{*signal};
    LegacySetupTask(shell).run();
  });
}

bool App::wait_setup(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->setup->mutex);
  return impl_->setup->ended.wait_for(lock, timeout, [&] { return impl_->setup->done; });
}

void App::invoke(Invocation call) {
  if (impl_->handler.handle(call)) return;
  call.answer(CommandAnswer("Command " + call.command() + " not found"));
}

Resolver App::answer_after_events(Resolver resolver, std::chrono::milliseconds bound) const {
  return [shell = impl_->shell, resolver = std::move(resolver), bound](CommandAnswer answer) {
    (void)shell.wait_delivered(bound);
    resolver(std::move(answer));
  };
}

bool App::finish(std::chrono::milliseconds timeout) { return impl_->executor->wait_idle(timeout); }

const ShellHandle& App::shell() const noexcept { return impl_->shell; }

Executor& App::executor() noexcept { return *impl_->executor; }

void App::finish_recordings() {
  // A set whose writer failed still holds its slot until a stop collects it.
  if (set_recording::status().contains("session_id")) {
    if (auto stopped = set_recording::stop()) {
      std::cerr << "torvex-webshell: the set being recorded was stopped: " << stopped->value("output_path", "") << '\n';
    } else {
      std::cerr << "torvex-webshell: the set being recorded did not stop: " << stopped.error().message << '\n';
    }
  }
  auto state = impl_->shell.states().get<recording_commands::RecordingState>();
  if (!state) return;
  auto answer = recording_commands::get_recording_state(*state);
  if (!answer || !answer->value("is_recording", false)) return;
  if (auto stopped = recording_commands::stop_recording(*state); !stopped)
    std::cerr << "torvex-webshell: " << stopped.error() << '\n';
}

}  // namespace torvex::webshell
