#pragma once

// Which panels live in windows of their own. Every launch starts with all
// six false; the main window shows a placeholder for a panel whose flag is
// true. Main thread only.

#include <QObject>

namespace torvex::models {

class PanelPopoutState : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool libraryOpen MEMBER libraryOpen NOTIFY changed)
  Q_PROPERTY(bool mixerOpen MEMBER mixerOpen NOTIFY changed)
  Q_PROPERTY(bool deckAOpen MEMBER deckAOpen NOTIFY changed)
  Q_PROPERTY(bool deckBOpen MEMBER deckBOpen NOTIFY changed)
  Q_PROPERTY(bool samplerOpen MEMBER samplerOpen NOTIFY changed)
  Q_PROPERTY(bool copilotOpen MEMBER copilotOpen NOTIFY changed)

 public:
  using QObject::QObject;

  bool libraryOpen = false;
  bool mixerOpen = false;
  bool deckAOpen = false;
  bool deckBOpen = false;
  bool samplerOpen = false;
  bool copilotOpen = false;

 Q_SIGNALS:
  void changed();
};

}  // namespace torvex::models
