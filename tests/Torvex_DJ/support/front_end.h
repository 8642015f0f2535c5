#pragma once

// The application model with the parts the application adds to it (the
// library search, the PERFORM model, the wake word), wired as the
// application wires them, for tests that need the whole poll.

#include <memory>
#include <string>
#include <utility>

#include "app/shell.h"

namespace torvex::models::test {

struct FrontEnd {
  FrontEnd(Preferences* prefs, std::shared_ptr<EngineCore> core, Clock clock, std::string dataDir)
      : app(prefs, std::move(core), std::move(clock), std::move(dataDir)) {
    torvex::app::connectLibraryAndDecks(library, perform);
  }

  AppModel app;
  // Declared after the model: they go first.
  LibrarySearch library{&app};
  PerformModel perform{&app};
  WakeWordModel wake{&app};
};

}  // namespace torvex::models::test
