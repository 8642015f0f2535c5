#pragma once

// The web channel object "bridge" of the window's page, and the relay that
// brings the shell's answers and events to it.
//
// - Bridge: invoke(id, cmd, argsJson) hands one call to the App, labelled
//   "main"; its answer comes back as answered(id, ok, valueJson): the
//   command's value, or its rejection text as a JSON string. The shell's
//   events come as event(name, payloadJson), a command's own before its
//   answer. The property "catalog" is the
//   command table as JSON text: [{"name", "module", "route", "args":
//   [{"key", "kind"}]}] in the table's order.
// - BridgeRelay: answers and events arrive on the shell's threads; the relay
//   queues them to the bridge's thread while the bridge lives and drops them
//   once it is gone, so a late answer never reaches a destroyed window.
//
// Threads: Bridge lives on the GUI thread; BridgeRelay::post from any thread.

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "webshell/app.h"

namespace torvex::webshell_tool {

class Bridge;

class BridgeRelay {
 public:
  // Queues `deliver` to run on the bridge's thread; false when no bridge is
  // attached.
  bool post(std::function<void(Bridge&)> deliver);

 private:
  friend class Bridge;
  void attach(Bridge* bridge);

  std::mutex mutex_;
  Bridge* bridge_ = nullptr;
};

// The window's receiver of the shell's events: each goes to the bridge's
// "event" signal.
std::function<void(const std::string& name, const std::string& payload_json)> bridge_event_receiver(
    std::shared_ptr<BridgeRelay> relay);

// The command table as the page reads it.
QString catalog_json();

class Bridge : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString catalog READ catalog CONSTANT)
  Q_PROPERTY(bool smoke READ smoke CONSTANT)

 public:
  Bridge(webshell::App& app, std::shared_ptr<BridgeRelay> relay, bool smoke, QObject* parent = nullptr);
  ~Bridge() override;
  // The signal "event" below takes QObject's name; its event handler stays.
  using QObject::event;

  QString catalog() const { return catalog_; }
  bool smoke() const { return smoke_; }

  Q_INVOKABLE void invoke(const QString& id, const QString& cmd, const QString& argsJson);
  // setupEnded() follows once the shell's set-up has ended (at once when it
  // has), without blocking this thread.
  Q_INVOKABLE void awaitSetup();
  // The smoke run's page has shown the answer of its call (smoke only).
  Q_INVOKABLE void smokeShown(bool ok, const QString& shown);

 Q_SIGNALS:
  void answered(const QString& id, bool ok, const QString& valueJson);
  void event(const QString& name, const QString& payloadJson);
  void setupEnded();
  // To the window, not the page: the smoke page's answer is on screen.
  void smokeAnswerShown(bool ok, const QString& shown);

 private:
  webshell::App& app_;
  std::shared_ptr<BridgeRelay> relay_;
  bool smoke_;
  QString catalog_;
  QTimer setup_poll_;
};

}  // namespace torvex::webshell_tool
