#pragma once

// MIDI view timers on a clock the test moves: advance(ms) runs every step
// that falls due on the way, in the order of their times (equal times in
// the order they were set), each repeating step again one interval later.
// A step whose context is gone, or whose repeating handle was dropped, is
// skipped. Main thread only.

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "settings/midi_core.h"

namespace torvex::models::test {

class ManualTimers final : public MidiTimers {
 public:
  std::int64_t now() const { return now_; }

  // Repeating timers whose handle is alive.
  int repeating() const {
    int n = 0;
    for (const Entry& e : entries_) n += e.interval > 0 && *e.alive ? 1 : 0;
    return n;
  }
  // One-shot steps still to come.
  int pending() const {
    int n = 0;
    for (const Entry& e : entries_) n += e.interval == 0 ? 1 : 0;
    return n;
  }

  void after(int ms, QObject* context, Step step) override {
    entries_.push_back({now_ + ms, 0, context, std::move(step), std::make_shared<bool>(true), order_++});
  }

  std::unique_ptr<Repeating> every(int ms, QObject* context, Step step) override {
    auto alive = std::make_shared<bool>(true);
    entries_.push_back({now_ + ms, ms, context, std::move(step), alive, order_++});
    return std::make_unique<Handle>(alive);
  }

  void advance(int ms) {
    const std::int64_t until = now_ + ms;
    for (;;) {
      std::size_t next = entries_.size();
      for (std::size_t i = 0; i < entries_.size(); ++i) {
        const Entry& e = entries_[i];
        if (e.due > until) continue;
        if (next == entries_.size() || e.due < entries_[next].due ||
            (e.due == entries_[next].due && e.order < entries_[next].order)) {
          next = i;
        }
      }
      if (next == entries_.size()) break;
      Entry e = std::move(entries_[next]);
      entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(next));
      now_ = e.due;
      if (!*e.alive || e.context.isNull()) continue;
      if (e.interval > 0) {
        entries_.push_back({e.due + e.interval, e.interval, e.context, e.step, e.alive, order_++});
      }
      e.step();
    }
    now_ = until;
  }

 private:
  struct Entry {
    std::int64_t due;
    int interval;  // 0: once
    QPointer<QObject> context;
    Step step;
    std::shared_ptr<bool> alive;
    std::uint64_t order;
  };
  class Handle final : public Repeating {
   public:
    explicit Handle(std::shared_ptr<bool> alive) : alive_(std::move(alive)) {}
    ~Handle() override { *alive_ = false; }

   private:
    std::shared_ptr<bool> alive_;
  };

  std::int64_t now_ = 0;
  std::uint64_t order_ = 0;
  std::vector<Entry> entries_;
};

}  // namespace torvex::models::test
