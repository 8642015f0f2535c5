#pragma once

// The library panel's sidebar: the crates and tags it lists, what it has
// selected (all tracks, one crate or one tag) and the tracks of the
// selected crate or tag; it also adds tracks dragged onto a manual crate.
// Every panel instance makes its own.
//
// The core is reached only through PrepCore, on a serial queue of the
// model's own (labelled with the application id and ".library-sidebar");
// every core call and every decoding runs there, and the results are
// published on the main thread. A track list that arrives for a selection
// that is no longer current is dropped, so the last selection wins.
//
// Threads: every member runs on the main thread. The destructor waits for
// the core call in progress (each is one short library read).

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <qqml.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/records.h"
#include "shell/prep_core.h"
#include "shell/prep_records.h"
#include "library/sidebar_list_models.h"
#include "library/track_list_model.h"

namespace torvex::facade {
class SerialQueue;
}

namespace torvex::models {

// A track-list answer: its "tracks" (required); every other key is ignored.
struct TrackPage {
  std::vector<facade::Track> tracks;

  static std::optional<TrackPage> decode(std::string_view jsonText);
};

class LibrarySidebarModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(torvex::models::CrateListModel* crates READ crateList CONSTANT)
  Q_PROPERTY(torvex::models::TagListModel* tags READ tagList CONSTANT)
  Q_PROPERTY(torvex::models::TrackListModel* filteredTracks READ filteredTrackList CONSTANT)
  // "all", "crate" or "tag".
  Q_PROPERTY(QString filterKind READ filterKind NOTIFY filterChanged)
  // The selected crate's id (0 unless the filter is a crate).
  Q_PROPERTY(double filterCrateId READ filterCrateId NOTIFY filterChanged)
  // The selected tag's name ("" unless the filter is a tag).
  Q_PROPERTY(QString filterTag READ filterTag NOTIFY filterChanged)

 public:
  // What the sidebar has selected. Equal when the cases and their payloads
  // are equal (crate ids as numbers, tag names as exact texts).
  class Filter {
   public:
    static Filter all() { return Filter(All{}); }
    static Filter crate(std::int64_t id) { return Filter(Crate{id}); }
    static Filter tag(std::string name) { return Filter(Tag{std::move(name)}); }

    bool isAll() const { return std::holds_alternative<All>(value_); }
    std::optional<std::int64_t> crateId() const;
    std::optional<std::string> tagName() const;
    bool operator==(const Filter&) const = default;

   private:
    struct All {
      bool operator==(const All&) const = default;
    };
    struct Crate {
      std::int64_t id;
      bool operator==(const Crate&) const = default;
    };
    struct Tag {
      std::string name;
      bool operator==(const Tag&) const = default;
    };
    template <class V>
    explicit Filter(V v) : value_(std::move(v)) {}
    std::variant<All, Crate, Tag> value_;
  };

  // The largest number of tracks a tag shows.
  static constexpr std::uint32_t kTagTrackLimit = 1000;

  // The real core on the application's data folder, or, while a view seed
  // is installed (LibraryViewSeed), that seed's state and stand-in core.
  explicit LibrarySidebarModel(QObject* parent = nullptr);
  LibrarySidebarModel(std::shared_ptr<PrepCore> core, std::string dataDir, QObject* parent = nullptr);
  ~LibrarySidebarModel() override;

  const std::vector<PrepCrate>& crates() const { return crateList_->crates(); }
  const std::vector<PrepTag>& tags() const { return tagList_->tags(); }
  const Filter& filter() const { return filter_; }
  const std::vector<facade::Track>& filteredTracks() const { return filteredTracks_->tracks(); }
  const std::string& dataDir() const { return dataDir_; }
  const std::string& queueLabel() const;

  // Callers set the filter, empty the filtered tracks, then reload.
  void setFilter(Filter filter);
  void setFilteredTracks(std::vector<facade::Track> tracks);

  // Reloads crates and tags, then the filter (a filter whose crate or tag
  // is gone becomes all).
  Q_INVOKABLE void refresh();
  // Recomputes the filtered tracks for the current filter.
  Q_INVOKABLE void reloadFilter();
  // Adds tracks to a manual crate (the core refuses smart crates and ids it
  // does not hold), then refreshes; an empty list does nothing.
  void drop(const std::vector<std::int64_t>& trackIds, std::int64_t onCrate);

  // ---- the sidebar's actions, for the view ----
  // Filter all / the crate / the tag, the filtered tracks emptied, reloaded.
  Q_INVOKABLE void showAll();
  Q_INVOKABLE void showCrate(double crateId);
  Q_INVOKABLE void showTag(const QString& name);
  // Texts dropped on a crate's row: a smart crate (or one not listed)
  // refuses; each text that reads as a decimal integer (optional sign)
  // above 0 is kept, in order; the kept ids go to drop. Answers whether the
  // drop is taken (at least one id kept).
  Q_INVOKABLE bool dropTexts(const QStringList& texts, double crateId);
  // The positive library ids of the texts, in order (the rule above).
  static std::vector<std::int64_t> trackIdsOf(const QStringList& texts);

  CrateListModel* crateList() const { return crateList_; }
  TagListModel* tagList() const { return tagList_; }
  TrackListModel* filteredTrackList() const { return filteredTracks_; }
  QString filterKind() const;
  double filterCrateId() const;
  QString filterTag() const;

 Q_SIGNALS:
  void filterChanged();
  // After each publish of the crates or tags (also when unchanged).
  void cratesChanged();
  void tagsChanged();
  void filteredTracksChanged();

 private:
  using Apply = std::function<void(LibrarySidebarModel&)>;
  // Runs `work` on the queue; what it answers runs on the main thread.
  void onQueue(std::function<Apply()> work);
  void fetchTracks(std::function<std::string(PrepCore&)> call);
  void checkFilter();

  std::shared_ptr<PrepCore> core_;
  std::string dataDir_;
  Filter filter_ = Filter::all();
  CrateListModel* crateList_;
  TagListModel* tagList_;
  TrackListModel* filteredTracks_;
  // Last: it is stopped first, while everything its tasks use still exists.
  std::unique_ptr<facade::SerialQueue> queue_;
};

}  // namespace torvex::models
