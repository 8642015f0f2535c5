#pragma once

// Whether a modal popup (a question, a sheet, Qt Quick's file panels) is up
// in any window of the application, as the singleton Modals of TorvexDJ.
//
// The application-wide keys are Shortcuts with Qt::ApplicationShortcut, so
// that they work in the pop-out windows; Qt matches those whatever popup is
// up, and Space would reach the decks behind a question. Qt sends every key
// to the focused object as a ShortcutOverride event before it looks the key
// up among the shortcuts: the gate looks at the windows' popups then, so
// `up` is current by the time the keys' `enabled` bindings are read. A
// popup's own Shortcuts (a sheet's Return) are not touched.
//
// Main thread only.

#include <QObject>

namespace torvex::app {

class ModalGate : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool up READ up NOTIFY upChanged)

 public:
  explicit ModalGate(QObject* parent = nullptr);
  ~ModalGate() override;

  bool up() const { return up_; }
  // Looks at the windows again; the key events do this by themselves.
  void refresh();
  // Whether a modal popup is visible in any visible Qt Quick window now.
  static bool modalPopupShown();

 Q_SIGNALS:
  void upChanged();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool up_ = false;
};

}  // namespace torvex::app
