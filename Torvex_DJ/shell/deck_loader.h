#pragma once

// What the library panel asks of the decks, which belong to PERFORM: the
// application object hands the panel's search the PERFORM model as its
// loader.

#include <QUrl>

#include <optional>

#include "engine/engine_core.h"

namespace torvex::models {

class DeckLoader {
 public:
  virtual ~DeckLoader() = default;
  // The first deck shown that does not play, if any.
  virtual std::optional<Deck> firstIdleDeck() const = 0;
  // A library track onto a deck.
  virtual void load(const Track& track, Deck deck) = 0;
  // A file onto a deck; it is put into the library on the way.
  virtual void loadFile(const QUrl& url, Deck deck) = 0;
};

}  // namespace torvex::models
