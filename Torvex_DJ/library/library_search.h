#pragma once

// The library panel's search and its loads onto the decks: the query, the
// last result as a list model, the first search once the core runs, and
// the short hint shown when every deck plays. The decks belong to PERFORM:
// the panel's loads go through the DeckLoader the application hands it.
//
// Threads: main thread only; searches run on the application model's
// background pool and hand their result back to the main thread.

#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "library/track_list_model.h"
#include "shell/app_model.h"
#include "shell/deck_loader.h"

namespace torvex::models {

class LibrarySearch : public QObject, public AppModelPart {
  Q_OBJECT
  Q_PROPERTY(QString query READ queryText WRITE setQueryText NOTIFY queryChanged)
  // The last search result as a list model, reset on each publish.
  Q_PROPERTY(torvex::models::TrackListModel* tracks READ trackList CONSTANT)
  Q_PROPERTY(QString loadHint READ loadHintText NOTIFY loadHintChanged)

 public:
  static constexpr const char* kAllDecksPlayingHint =
      "All decks are playing \u2014 drop on a deck or use a Load chip to replace one";

  // Adds itself to `app`, which must outlive it.
  explicit LibrarySearch(AppModel* app, QObject* parent = nullptr);
  ~LibrarySearch() override;

  // The decks the panel loads onto (not owned; none: loads do nothing).
  void setDeckLoader(DeckLoader* loader) { loader_ = loader; }

  const std::string& query() const { return query_; }
  const std::vector<Track>& tracks() const { return trackList_->tracks(); }
  TrackListModel* trackList() const { return trackList_; }
  const std::optional<std::string>& loadHint() const { return loadHint_; }

  void setQuery(const std::string& query);
  // Before start the core has no data folder: a search then asks nothing
  // (start runs the first one).
  Q_INVOKABLE void search();
  // The whole library again, the query cleared (after an import).
  Q_SLOT void showAll();
  // A library row that changed elsewhere (a deck's analysis stored its
  // tempo or key): the listed rows with its id show it at once, the query
  // and the rest of the list stay; then trackUpdated.
  Q_SLOT void updateTrack(const torvex::facade::Track& track);
  // The track with library id `id` in the last result, if there.
  std::optional<Track> listedTrack(std::int64_t id) const;

  // ---- for QML (deck sides as "a" .. "d"; an unknown side does nothing) ----
  // firstIdleDeck as a side, "" when every targetable deck plays.
  Q_INVOKABLE QString firstIdleSide() const;
  // The track in a row of a track list (a row outside it does nothing).
  Q_INVOKABLE void loadListed(torvex::models::TrackListModel* list, int row, const QString& side);
  Q_INVOKABLE void loadFile(const QUrl& url, const QString& side);
  Q_INVOKABLE void flashAllDecksPlayingHint();

  // For the view tool and tests: the result as if a search had found it.
  void setTracksForView(std::vector<Track> tracks) { setTracks(std::move(tracks)); }

  QString queryText() const;
  void setQueryText(const QString& text);
  QString loadHintText() const;

  // AppModelPart: the first search.
  void coreStarted() override { search(); }
  Work pollWork(std::int64_t) override { return {}; }

 Q_SIGNALS:
  void queryChanged();
  void tracksChanged();
  void loadHintChanged();
  // After updateTrack, with the track's id: lists of other models (the
  // sidebar's crate or tag) read it again.
  void trackUpdated(double id);

 private:
  void setTracks(std::vector<Track> tracks);
  void setLoadHint(std::optional<std::string> hint);

  AppModel* app_;
  DeckLoader* loader_ = nullptr;
  std::string query_;
  // Searches asked so far: only the newest one's answer is shown. The
  // background pool runs several at once, so an older answer can arrive
  // last, also for the same query (a listing from before an import).
  std::uint64_t searchesAsked_ = 0;
  TrackListModel* trackList_;
  std::optional<std::string> loadHint_;
  QTimer* loadHintTimer_;
};

}  // namespace torvex::models
