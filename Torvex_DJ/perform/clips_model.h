#pragma once

// The sampler model the views, the menus and the application model share:
// sixteen slot states, the launch quantize, the bus volume and the editing
// keys of the controls the user holds, with every sampler action as an
// overridable operation. The base model keeps the state and the purely
// local edits; EngineClipsModel (the one the application model owns as
// PerformModel::clips) also sends every edit to the core and adopts the core's
// sampler state from the poll, shielding what the user is editing;
// MockClipsModel plays without a core.
//
// Main thread only. Slot numbers are 0..15; an operation on another number
// changes nothing locally (what it sends, it still sends).

#include <QColor>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantList>
#include <qqml.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/torvex_engine.h"
#include "perform/clip_slot.h"

namespace torvex::models {

class EngineCore;

class ClipsModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("owned by Perform")
  // One map per slot: index, name (absent: undefined), hasName, padName,
  // colorIndex, color, volume, pitchSemitones, mode (raw value), isLoaded,
  // isPlaying, progress, loadError (absent: undefined).
  Q_PROPERTY(QVariantList slots READ slotList NOTIFY slotsChanged)
  Q_PROPERTY(QString quantize READ quantizeText NOTIFY quantizeChanged)
  Q_PROPERTY(double busVolume READ busVolume NOTIFY busVolumeChanged)
  Q_PROPERTY(int playingCount READ playingCount NOTIFY slotsChanged)

 public:
  explicit ClipsModel(QObject* parent = nullptr);
  ~ClipsModel() override;

  const std::vector<ClipSlotState>& slots() const { return slots_; }
  ClipQuantize quantize() const { return quantize_; }
  double busVolume() const { return busVolume_; }
  const std::set<std::string>& editing() const { return editing_; }
  bool hydrated() const { return hydrated_; }
  bool anyPlaying() const;
  int playingCount() const;

  QVariantList slotList() const;
  QString quantizeText() const;
  // The slot colour of a palette index (wrapped).
  Q_INVOKABLE QColor colorFor(int colorIndex) const;

  Q_INVOKABLE virtual void setEditing(const QString& key, bool active);
  Q_INVOKABLE virtual void launch(int slot);
  Q_INVOKABLE virtual void stop(int slot);
  // The base model stops the slot.
  Q_INVOKABLE virtual void release(int slot);
  Q_INVOKABLE virtual void loadFile(int slot, const QUrl& file);
  virtual void adopt(const ClipsStateSnapshot& snapshot);
  Q_INVOKABLE virtual void clear(int slot);
  // Clamped to 0..1 locally (not a number gives 0).
  Q_INVOKABLE virtual void setVolume(int slot, double value);
  // Clamped to -12..12 locally (not a number gives -12).
  Q_INVOKABLE virtual void setPitch(int slot, double semitones);
  virtual void setMode(int slot, ClipPlayMode mode);
  virtual void setName(int slot, const std::optional<std::string>& name);
  // Not wrapped, not clamped.
  Q_INVOKABLE virtual void setColor(int slot, int colorIndex);
  virtual void setQuantize(ClipQuantize quantize);
  Q_INVOKABLE virtual void setBusVolume(double value);
  // Applies the edit to the slot in place and publishes the change.
  void withSlot(int slot, const std::function<void(ClipSlotState&)>& edit);

  // The views' forms: a mode or quantize by raw value (others are ignored),
  // a name as text where empty, null or undefined means no name.
  Q_INVOKABLE void setModeRaw(int slot, const QString& raw);
  Q_INVOKABLE void setNameText(int slot, const QVariant& name);
  Q_INVOKABLE void setQuantizeRaw(const QString& raw);

  static bool inRange(int slot) { return slot >= 0 && slot < kClipSlotCount; }
  // The file's name without its last extension ("/music/Loop 3.aiff" gives
  // "Loop 3", "set.tar.gz" gives "set.tar").
  static std::string fileBaseName(const QUrl& file);

 Q_SIGNALS:
  void slotsChanged();
  void quantizeChanged();
  void busVolumeChanged();
  void editingChanged();

 protected:
  // Publishes a change of slots made through mutableSlots().
  void publishSlots();
  std::vector<ClipSlotState>& mutableSlots() { return slots_; }
  void markHydrated() { hydrated_ = true; }
  void assignQuantize(ClipQuantize q);
  void assignBusVolume(double v);

 private:
  std::vector<ClipSlotState> slots_;
  ClipQuantize quantize_ = ClipQuantize::off;
  double busVolume_ = 1.0;
  std::set<std::string> editing_;
  bool hydrated_ = false;
};

// What arms and cancels the delayed name pushes, one per slot. The model
// owns it, so the model's death cancels every armed push.
class NamePushTimers {
 public:
  virtual ~NamePushTimers() = default;
  // Fires `fire` once after `ms` on the main thread, replacing what was
  // armed for the slot.
  virtual void arm(int slot, int ms, std::function<void()> fire) = 0;
  virtual void cancel(int slot) = 0;
};

// One single-shot QTimer per slot.
std::unique_ptr<NamePushTimers> qtNamePushTimers();

class EngineClipsModel : public ClipsModel {
  Q_OBJECT

 public:
  static constexpr int kNamePushDelayMs = 400;
  // Fetches a name sent to the core may go unshown before the core's own
  // name stands again (the name was refused or changed there meanwhile).
  static constexpr int kSentNameFetches = 5;

  // debugLog absent: on when TORVEX_CLIPS_DEBUG holds exactly "1".
  // Construction calls no core operation.
  explicit EngineClipsModel(std::shared_ptr<EngineCore> core, QObject* parent = nullptr,
                            std::unique_ptr<NamePushTimers> timers = qtNamePushTimers(),
                            std::optional<bool> debugLog = std::nullopt);
  ~EngineClipsModel() override;

  bool debugLog() const { return debugLog_; }
  int adoptCount() const { return adoptCount_; }
  bool namePushPending(int slot) const { return pendingNamePushes_.count(slot) != 0; }

  void setEditing(const QString& key, bool active) override;
  void launch(int slot) override;
  // Synchronous core calls; a refusal is one line "[TorvexEngine] clipStop:
  // <error>" (clipRelease) and changes nothing.
  void stop(int slot) override;
  void release(int slot) override;
  void loadFile(int slot, const QUrl& file) override;
  void adopt(const ClipsStateSnapshot& snapshot) override;
  void clear(int slot) override;
  void setVolume(int slot, double value) override;
  void setPitch(int slot, double semitones) override;
  void setMode(int slot, ClipPlayMode mode) override;
  void setName(int slot, const std::optional<std::string>& name) override;
  void setColor(int slot, int colorIndex) override;
  void setQuantize(ClipQuantize quantize) override;
  void setBusVolume(double value) override;

 private:
  struct Alive {
    EngineClipsModel* model;
  };
  void flushNamePush(int slot);
  void cancelNamePush(int slot);
  void finishLoad(int slot, const QUrl& file, const facade::ClipLoadOutcome& outcome);
  void writeAdoptionLog();
  void sendName(int slot, const std::optional<std::string>& name);
  ClipSlotState adoptKeepingSentName(int slot, const ClipSlotState& current, const ClipSlotSnapshot& snapshot);

  std::shared_ptr<EngineCore> core_;
  std::unique_ptr<NamePushTimers> timers_;
  bool debugLog_;
  int adoptCount_ = 0;
  std::map<int, std::optional<std::string>> pendingNamePushes_;
  // Names sent to the core that no fetch has shown yet, with the fetches
  // left to them. The name goes through the control queue while a fetch
  // reads the core at once: a fetch read before the queue reached the name
  // would blank it on the pad until the next one.
  std::map<int, std::pair<std::optional<std::string>, int>> sentNames_;
  std::optional<std::string> lastLoggedSignature_;
  std::shared_ptr<Alive> alive_;
};

}  // namespace torvex::models
