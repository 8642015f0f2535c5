/*
 * Searches the library for the panel and passes tracks on to the decks. search() asks the core on
 * the background pool, and the closure it returns fills the list model on the main thread,
 * provided the query text and the search number still match. Loads go through the DeckLoader and
 * do nothing until one is set. The hint about busy decks is cleared by a single-shot timer.
 */
#include "library/library_search.h"

#include <utility>

#include "shell/text_values.h"

namespace torvex::models {

LibrarySearch::LibrarySearch(AppModel* app, QObject* parent)
    : QObject(parent), app_(app), trackList_(new TrackListModel(this)), loadHintTimer_(new QTimer(this)) {
  loadHintTimer_->setSingleShot(true);
  loadHintTimer_->setInterval(2800);
  connect(loadHintTimer_, &QTimer::timeout, this, [this] { setLoadHint(std::nullopt); });
  // Joined last, once the list and the timer exist, because the application model may call this
  // part from here on.
  app_->addPart(this);
}

LibrarySearch::~LibrarySearch() { app_->removePart(this); }

void LibrarySearch::setQuery(const std::string& query) {
  if (query_ == query) return;
  query_ = query;
  Q_EMIT queryChanged();
}

void LibrarySearch::search() {
  if (!app_->started()) return;
  // "  house " asks for "house", and a query of blanks alone lists the whole library.
  const std::string q(trimSpacesAndTabs(query_));
  std::shared_ptr<EngineCore> core = app_->core();
  // Numbered on the main thread before the task is handed over, so the numbers follow the order of
  // asking, whatever order the pool finishes in.
  const std::uint64_t asked = ++searchesAsked_;
  app_->inBackground(this, [this, core, q, asked]() -> std::function<void()> {
    std::optional<std::string> text = q.empty() ? core->libraryAll() : core->librarySearch(q);
    std::vector<Track> found = facade::TorvexEngine::decodeTracks(text);
    return [this, q, asked, found = std::move(found)]() mutable {
      // A newer search is on its way when the query moved on; one asked
      // after this one, for the same query too, has its own answer.
      if (trimSpacesAndTabs(query_) != q || asked != searchesAsked_) return;
      setTracks(std::move(found));
    };
  });
}

void LibrarySearch::showAll() {
  setQuery("");
  search();
}

void LibrarySearch::updateTrack(const Track& track) {
  // Without an id no row could be matched and trackUpdated would have nothing to carry.
  if (!track.id) return;
  trackList_->updateTrack(track);
  Q_EMIT trackUpdated(static_cast<double>(*track.id));
}

std::optional<Track> LibrarySearch::listedTrack(std::int64_t id) const {
  for (const Track& t : trackList_->tracks()) {
    if (t.id == id) return t;
  }
  return std::nullopt;
}

QString LibrarySearch::firstIdleSide() const {
  const std::optional<Deck> d = loader_ != nullptr ? loader_->firstIdleDeck() : std::nullopt;
  return d ? qs(std::string(facade::letter(*d))) : QString();
}

void LibrarySearch::loadListed(TrackListModel* list, int row, const QString& side) {
  if (list == nullptr || loader_ == nullptr) return;
  const std::optional<Track> track = list->at(row);
  const std::optional<Deck> d = facade::deckFromText(side.toStdString());
  if (track && d) loader_->load(*track, *d);
}

void LibrarySearch::loadFile(const QUrl& url, const QString& side) {
  if (loader_ == nullptr) return;
  if (auto d = facade::deckFromText(side.toStdString())) loader_->loadFile(url, *d);
}

void LibrarySearch::flashAllDecksPlayingHint() {
  setLoadHint(std::string(kAllDecksPlayingHint));
  loadHintTimer_->start();  // restarts the 2.8 s from this call
}

QString LibrarySearch::queryText() const { return qs(query_); }
void LibrarySearch::setQueryText(const QString& text) { setQuery(text.toStdString()); }
QString LibrarySearch::loadHintText() const { return loadHint_ ? qs(*loadHint_) : QString(); }

void LibrarySearch::setTracks(std::vector<Track> tracks) {
  trackList_->reset(std::move(tracks));
  Q_EMIT tracksChanged();
}

void LibrarySearch::setLoadHint(std::optional<std::string> hint) {
  if (loadHint_ == hint) return;
  loadHint_ = std::move(hint);
  Q_EMIT loadHintChanged();
}

}  // namespace torvex::models
