/*
 * Passes each MIDI operation straight to its generated binding and implements the MidiTimers
 * interface with QTimer. Models take their core from shared, which looks at the installed slot on
 * each call, so installShared has to run before a model is made to affect it. Both kinds of timer
 * tie a step to a context object and stop running it once that object is gone.
 */
#include "settings/midi_core.h"

#include <QTimer>

#include <utility>

#include "torvex_dj_ops.h"

namespace torvex::models {

namespace b = torvex::bindings;

namespace {

// A function-local static, so the slot exists at its first use whatever the order in which other
// static objects are built.
std::shared_ptr<MidiCore>& installed() {
  static std::shared_ptr<MidiCore> core;
  return core;
}

class QtRepeating final : public MidiTimers::Repeating {
 public:
  QtRepeating(int ms, QObject* context, MidiTimers::Step step) {
    timer_.setInterval(ms);
    timer_.setTimerType(Qt::PreciseTimer);
    // The connection below has no context object, so Qt would not drop it when context goes. The
    // QPointer turns null at that moment, and later ticks do nothing.
    QPointer<QObject> guard(context);
    QObject::connect(&timer_, &QTimer::timeout, [guard, step = std::move(step)] {
      if (guard) step();
    });
    timer_.start();
  }

 private:
  QTimer timer_;
};

class QtTimers final : public MidiTimers {
 public:
  void after(int ms, QObject* context, Step step) override {
    QTimer::singleShot(ms, Qt::PreciseTimer, context, std::move(step));
  }
  std::unique_ptr<Repeating> every(int ms, QObject* context, Step step) override {
    return std::make_unique<QtRepeating>(ms, context, std::move(step));
  }
};

}  // namespace

std::shared_ptr<MidiCore> MidiCore::shared() {
  if (installed()) return installed();
  // Kept apart from the slot, so installing null brings this same object back.
  static const std::shared_ptr<MidiCore> real = std::make_shared<MidiCore>();
  return real;
}

void MidiCore::installShared(std::shared_ptr<MidiCore> core) { installed() = std::move(core); }

std::string MidiCore::status(const std::string& dataDir) { return b::ffiMidiStatus(dataDir); }

std::string MidiCore::loadMap(const std::string& dataDir, const std::string& device, const std::string& map) {
  return b::ffiMidiLoadMap(dataDir, device, map);
}

std::string MidiCore::importMap(const std::string& dataDir, const std::string& path, bool overwrite) {
  return b::ffiMidiImportMap(dataDir, path, overwrite);
}

std::string MidiCore::exportMap(const std::string& dataDir, const std::string& map, const std::string& destination) {
  return b::ffiMidiExportMap(dataDir, map, destination);
}

std::string MidiCore::learn(const std::string& dataDir, const std::string& mode, const std::string& paramsJson) {
  return b::ffiMidiLearn(dataDir, mode, paramsJson);
}

std::string MidiCore::events(std::uint64_t since) { return b::ffiMidiEvents(since); }

std::shared_ptr<MidiTimers> MidiTimers::qt() {
  static const std::shared_ptr<MidiTimers> timers = std::make_shared<QtTimers>();
  return timers;
}

}  // namespace torvex::models
