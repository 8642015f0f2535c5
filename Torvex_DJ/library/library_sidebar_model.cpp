/*
 * Holds the sidebar's crates and tags and the tracks of the selected one, all read from the core
 * on a serial queue. refresh() reads both lists in one task, then drops a selection that no longer
 * exists and fetches the tracks again. Selecting sets the filter, empties the track list and calls
 * reloadFilter, whose answer is applied only while that filter still stands. A drop adds tracks to
 * a crate and then refreshes. Tasks use captured copies and return a closure that changes the
 * model on its own thread.
 */
#include "library/library_sidebar_model.h"

#include <QMetaObject>

#include <algorithm>
#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

#include "engine/torvex_engine.h"
#include "foundation/app_identity.h"
#include "foundation/numbers.h"
#include "shell/chrome_paths.h"
#include "library/library_view_seed.h"

namespace torvex::models {

namespace {

// A failed call and an unreadable answer both become an empty list, which looks the same as a
// crate without tracks.
std::vector<facade::Track> tracksOf(const std::optional<std::string>& answer) {
  if (!answer) return {};
  std::optional<TrackPage> page = TrackPage::decode(*answer);
  return page ? std::move(page->tracks) : std::vector<facade::Track>{};
}

}  // namespace

std::optional<TrackPage> TrackPage::decode(std::string_view jsonText) {
  // The shape first: an object whose "tracks" is an array (null or missing
  // fails); the rows then read as the front end's track record.
  const nlohmann::json value = nlohmann::json::parse(jsonText, nullptr, /*allow_exceptions=*/false);
  // With exceptions off, broken text gives a discarded value instead of a throw.
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  const auto it = value.find("tracks");
  if (it == value.end() || !it->is_array()) return std::nullopt;
  TrackPage page;
  page.tracks.reserve(it->size());
  for (const nlohmann::json& row : *it) {
    // Each row is written out as text again because decodeRecord takes text. The replace handler
    // keeps dump() from throwing on bytes that are not UTF-8.
    std::optional<facade::Track> track =
        facade::decodeRecord<facade::Track>(row.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    // One bad row fails the whole page: 99 good rows and a bad one give nullopt, and tracksOf then
    // answers an empty list.
    if (!track) return std::nullopt;
    page.tracks.push_back(std::move(*track));
  }
  return page;
}

// crateId() and tagName() look into the same variant, so at most one of them holds a value.
// Callers use them as the test for the kind of filter.
std::optional<std::int64_t> LibrarySidebarModel::Filter::crateId() const {
  if (const auto* c = std::get_if<Crate>(&value_)) return c->id;
  return std::nullopt;
}

std::optional<std::string> LibrarySidebarModel::Filter::tagName() const {
  if (const auto* t = std::get_if<Tag>(&value_)) return t->name;
  return std::nullopt;
}

LibrarySidebarModel::LibrarySidebarModel(QObject* parent)
    : LibrarySidebarModel(libraryPanelCore(), ChromePaths::dataDir(), parent) {
  if (const auto& seed = LibraryViewSeed::current()) {
    if (auto list = PrepCrateList::decode(std::string_view(seed->cratesJson))) crateList_->reset(std::move(list->crates));
    if (auto list = PrepTagList::decode(std::string_view(seed->tagsJson))) tagList_->reset(std::move(list->tags));
    // A seeded crate wins over a seeded tag. The filter is set directly, without a signal or a
    // fetch; the tracks come from the seed's own texts, and the list stays empty if there is none
    // for the selection.
    if (seed->filterCrate) {
      filter_ = Filter::crate(*seed->filterCrate);
      const auto it = seed->crateTracksJson.find(*seed->filterCrate);
      if (it != seed->crateTracksJson.end()) filteredTracks_->reset(tracksOf(it->second));
    } else if (seed->filterTag) {
      filter_ = Filter::tag(*seed->filterTag);
      const auto it = seed->tagTracksJson.find(*seed->filterTag);
      if (it != seed->tagTracksJson.end()) filteredTracks_->reset(tracksOf(it->second));
    }
  }
}

LibrarySidebarModel::LibrarySidebarModel(std::shared_ptr<PrepCore> core, std::string dataDir, QObject* parent)
    : QObject(parent),
      core_(std::move(core)),
      dataDir_(std::move(dataDir)),
      crateList_(new CrateListModel(this)),
      tagList_(new TagListModel(this)),
      filteredTracks_(new TrackListModel(this)),
      queue_(std::make_unique<facade::SerialQueue>(std::string(foundation::kAppId) + ".library-sidebar",
                                                   "torvex-lib-side")) {}

LibrarySidebarModel::~LibrarySidebarModel() {
  // The queue finishes what was submitted; its answers to this model are
  // dropped with the model's pending events.
  queue_.reset();
}

const std::string& LibrarySidebarModel::queueLabel() const { return queue_->label(); }

// The work runs on the queue's thread and must leave the model alone; changes belong in the Apply
// it returns. An empty Apply posts nothing.
void LibrarySidebarModel::onQueue(std::function<Apply()> work) {
  queue_->submit([this, work = std::move(work)] {
    Apply apply;
    try {
      apply = work();
    } catch (...) {
      return;  // each call below catches its own failures; nothing else may throw
    }
    if (!apply) return;
    // Queued to the main thread with the model as context: dropped when the
    // model is gone by then.
    QMetaObject::invokeMethod(
        this, [this, apply = std::move(apply)] { apply(*this); }, Qt::QueuedConnection);
  });
}

// Changes the selection alone. Callers empty the track list and reload it themselves, or the old
// tracks would stand under the new filter.
void LibrarySidebarModel::setFilter(Filter filter) {
  if (filter_ == filter) return;
  filter_ = std::move(filter);
  Q_EMIT filterChanged();
}

void LibrarySidebarModel::setFilteredTracks(std::vector<facade::Track> tracks) {
  filteredTracks_->reset(std::move(tracks));
  Q_EMIT filteredTracksChanged();
}

void LibrarySidebarModel::refresh() {
  std::shared_ptr<PrepCore> core = core_;
  const std::string dataDir = dataDir_;
  onQueue([core, dataDir]() -> Apply {
    try {
      core->initialize(dataDir);
    } catch (...) {
      // A repeated set-up of the same folder succeeds; the reads below
      // report any other state themselves.
    }
    // The two reads fail separately: if the crates cannot be read, their list is empty and the
    // tags still show.
    std::vector<PrepCrate> crates;
    try {
      if (auto list = PrepCrateList::decode(std::string_view(core->crateList()))) crates = std::move(list->crates);
    } catch (...) {
    }
    std::vector<PrepTag> tags;
    try {
      if (auto list = PrepTagList::decode(std::string_view(core->tagList()))) tags = std::move(list->tags);
    } catch (...) {
    }
    return [crates = std::move(crates), tags = std::move(tags)](LibrarySidebarModel& m) mutable {
      m.crateList_->reset(std::move(crates));
      Q_EMIT m.cratesChanged();
      m.tagList_->reset(std::move(tags));
      Q_EMIT m.tagsChanged();
      // Runs after both lists are replaced, since it looks the selection up in them, and before
      // reloadFilter, so a crate or tag that is gone is not asked for.
      m.checkFilter();
      m.reloadFilter();
    };
  });
}

// Falls back to "all" when the selected crate or tag is not in the current list. An empty list
// left by a failed read counts the same way. With "all" selected neither branch runs and nothing
// changes.
void LibrarySidebarModel::checkFilter() {
  bool gone = false;
  if (const auto id = filter_.crateId()) {
    gone = std::none_of(crates().begin(), crates().end(), [&](const PrepCrate& c) { return c.id == *id; });
  } else if (const auto name = filter_.tagName()) {
    gone = std::none_of(tags().begin(), tags().end(), [&](const PrepTag& t) { return t.name == *name; });
  }
  if (gone) {
    setFilter(Filter::all());
    setFilteredTracks({});
  }
}

void LibrarySidebarModel::reloadFilter() {
  // Nothing is fetched for "all"; the filtered list is only emptied.
  if (filter_.isAll()) {
    setFilteredTracks({});
  } else if (const auto id = filter_.crateId()) {
    const std::int64_t crateId = *id;
    fetchTracks([crateId](PrepCore& core) { return core.crateTracks(crateId, false); });
  } else if (const auto name = filter_.tagName()) {
    std::string rules;
    try {
      // For the tag "peak" the text is
      // {"field":"tag","operator":"equals","type":"condition","value":"peak"}. Building it as JSON
      // also escapes quotes and backslashes in the name.
      rules = nlohmann::json{{"type", "condition"}, {"field", "tag"}, {"operator", "equals"}, {"value", *name}}.dump();
    } catch (const nlohmann::json::exception&) {
      return;  // a name that is not UTF-8 cannot be asked for
    }
    fetchTracks([rules](PrepCore& core) { return core.crateQuery(rules, kTagTrackLimit); });
  }
}

void LibrarySidebarModel::fetchTracks(std::function<std::string(PrepCore&)> call) {
  // Kept with the request and compared on arrival: if crate 3 is asked for and crate 5 is then
  // chosen, the answer for 3 is dropped. When the same filter is asked for twice, both answers
  // pass, and the serial queue makes the later read arrive last.
  const Filter asked = filter_;
  std::shared_ptr<PrepCore> core = core_;
  onQueue([core, call = std::move(call), asked]() -> Apply {
    std::optional<std::string> answer;
    try {
      answer = call(*core);
    } catch (...) {
    }
    std::vector<facade::Track> tracks = tracksOf(answer);
    return [asked, tracks = std::move(tracks)](LibrarySidebarModel& m) mutable {
      if (!(m.filter_ == asked)) return;  // a later selection has won
      m.setFilteredTracks(std::move(tracks));
    };
  });
}

void LibrarySidebarModel::drop(const std::vector<std::int64_t>& trackIds, std::int64_t onCrate) {
  if (trackIds.empty()) return;
  std::shared_ptr<PrepCore> core = core_;
  onQueue([core, trackIds, onCrate]() -> Apply {
    try {
      core->crateAddTracks(onCrate, trackIds);
    } catch (...) {
      // Smart crates and unknown ids are refused; the refresh shows what holds.
    }
    // Returned after success and failure alike. The refresh is submitted once the add has ended,
    // so it reads the crates as the add left them.
    return [](LibrarySidebarModel& m) { m.refresh(); };
  });
}

void LibrarySidebarModel::showAll() {
  setFilter(Filter::all());
  setFilteredTracks({});
  reloadFilter();
}

void LibrarySidebarModel::showCrate(double crateId) {
  // The id comes as a double, the number type of QML. NaN, infinities and fractions such as 2.5
  // are refused, not rounded to some other crate.
  if (!std::isfinite(crateId) || std::trunc(crateId) != crateId) return;
  // A plain cast of a double outside the 64-bit range, such as 1e300, is undefined in C++, hence
  // the helper.
  setFilter(Filter::crate(foundation::saturating_cast<std::int64_t>(crateId)));
  // Empties the list at once, so the tracks of the previous selection do not stand under the new
  // one while the fetch runs.
  setFilteredTracks({});
  reloadFilter();
}

void LibrarySidebarModel::showTag(const QString& name) {
  setFilter(Filter::tag(name.toStdString()));
  setFilteredTracks({});
  reloadFilter();
}

std::vector<std::int64_t> LibrarySidebarModel::trackIdsOf(const QStringList& texts) {
  std::vector<std::int64_t> ids;
  for (const QString& text : texts) {
    const std::string s = text.toStdString();
    std::string_view digits(s);
    // from_chars takes a leading "-" but not "+".
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty() || digits.front() == '+') continue;
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // "12" and "+12" both give 12. "12a" stops before its end and "99999999999999999999" is out of
    // range, so both are skipped; "0" and "-3" parse but fail the next test. The rest keep their
    // order, duplicates included.
    if (ec != std::errc() || end != digits.data() + digits.size()) continue;
    if (value > 0) ids.push_back(value);
  }
  return ids;
}

bool LibrarySidebarModel::dropTexts(const QStringList& texts, double crateId) {
  if (!std::isfinite(crateId) || std::trunc(crateId) != crateId) return false;
  const std::int64_t id = foundation::saturating_cast<std::int64_t>(crateId);
  const auto crate = std::find_if(crates().begin(), crates().end(), [&](const PrepCrate& c) { return c.id == id; });
  // Checked against the list last read, so a drop on a smart or unknown crate is refused at once,
  // without a trip through the queue.
  if (crate == crates().end() || crate->isSmart) return false;
  const std::vector<std::int64_t> ids = trackIdsOf(texts);
  if (ids.empty()) return false;
  drop(ids, id);
  // True means the add was queued, not that the core accepted the tracks.
  return true;
}

QString LibrarySidebarModel::filterKind() const {
  if (filter_.crateId()) return QStringLiteral("crate");
  if (filter_.tagName()) return QStringLiteral("tag");
  return QStringLiteral("all");
}

double LibrarySidebarModel::filterCrateId() const {
  const auto id = filter_.crateId();
  // 0 stands for no crate selected; filterKind() tells which kind of filter is set.
  return id ? static_cast<double>(*id) : 0.0;
}

QString LibrarySidebarModel::filterTag() const {
  const auto name = filter_.tagName();
  return name ? QString::fromStdString(*name) : QString();
}

}  // namespace torvex::models
