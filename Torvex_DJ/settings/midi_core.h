#pragma once

// MidiCore: the MIDI operations the settings window's MIDI views and the
// controller notices call, one member per generated wrapper (same words,
// without "ffi"). The base class calls the wrappers, so it is the real core;
// tests and the view tool put a scripted one in its place. Every member
// answers the core's JSON text unchanged: the operations report their
// failures inside it and never throw.
//
// MidiTimers: the main-thread timers of those views (the toasts' poll and
// their 4.5 s life, the learn sheet's poll, the tab's 4 s report), so that
// tests move a clock of their own.
//
// Threads: MidiCore's members may be called from any thread (the status is
// read on the settings model's worker); shared and installShared, and every
// MidiTimers member, on the main thread.

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace torvex::models {

class MidiCore {
 public:
  virtual ~MidiCore() = default;

  // The core every MIDI view model made from now on uses: the real one,
  // unless installShared put another in its place.
  static std::shared_ptr<MidiCore> shared();
  // The view tool and the view tests: `core` in place of the real one (none:
  // the real one again).
  static void installShared(std::shared_ptr<MidiCore> core);

  virtual std::string status(const std::string& dataDir);
  virtual std::string loadMap(const std::string& dataDir, const std::string& device, const std::string& map);
  virtual std::string importMap(const std::string& dataDir, const std::string& path, bool overwrite);
  virtual std::string exportMap(const std::string& dataDir, const std::string& map, const std::string& destination);
  virtual std::string learn(const std::string& dataDir, const std::string& mode, const std::string& paramsJson);
  virtual std::string events(std::uint64_t since);
};

class MidiTimers {
 public:
  using Step = std::function<void()>;

  // A repeating timer: it stops when its handle goes.
  class Repeating {
   public:
    virtual ~Repeating() = default;
  };

  virtual ~MidiTimers() = default;

  // Qt's timers: precise single shots and a repeating QTimer.
  static std::shared_ptr<MidiTimers> qt();

  // Runs `step` once, `ms` milliseconds from now, unless `context` is gone by then.
  virtual void after(int ms, QObject* context, Step step) = 0;
  // Runs `step` every `ms` milliseconds, the first time one interval from
  // now, until the handle or `context` goes.
  virtual std::unique_ptr<Repeating> every(int ms, QObject* context, Step step) = 0;
};

}  // namespace torvex::models
