/*
 * Connects the preparation model's duplicate groups to the cards in QML. A click goes from the
 * card to the screen, which stores the choice and emits cardsChanged; each connected card then
 * reads its group and choice again in refresh and emits changed. A reload of the model's groups
 * takes the same path, after choices for vanished groups are dropped. Resolving and dismissing go
 * straight from the card to the model, with the data of the card's last refresh.
 */
#include "prep/prep_duplicate_items.h"

#include <algorithm>
#include <string>

#include "shell/palette_role.h"
#include "shell/text_values.h"
#include "prep/prep_duplicate_card.h"
#include "prep/prep_list_models.h"

namespace torvex::qml {

using models::qs;
using models::qsView;

namespace dup = models::prep_duplicates;

namespace {


}  // namespace

// ---- the screen -------------------------------------------------------------

PrepDuplicatesScreen::PrepDuplicatesScreen(QObject* parent) : QObject(parent) {}

// An object that is not a PrepModel casts to null and so counts as no model. The old connections
// are cut before the pointer changes, otherwise the former model would go on driving this screen.
// The signals come last, so that handlers reading back already see the new model and no old
// choices.
void PrepDuplicatesScreen::setModel(QObject* model) {
  auto* prep = qobject_cast<models::PrepModel*>(model);
  if (prep == model_.data()) return;
  disconnect(groupsConnection_);
  disconnect(loadedConnection_);
  model_ = prep;
  // Choices are keyed by group ids of the former model, which could name other groups in the new
  // one.
  keepers_.clear();
  if (prep != nullptr) {
    groupsConnection_ =
        connect(prep, &models::PrepModel::duplicateGroupsChanged, this, &PrepDuplicatesScreen::groupsReloaded);
    // The loaded flag changes only the empty-state text, so the cards need not refresh.
    loadedConnection_ =
        connect(prep, &models::PrepModel::duplicatesLoadedChanged, this, &PrepDuplicatesScreen::textsChanged);
  }
  Q_EMIT modelChanged();
  Q_EMIT textsChanged();
  Q_EMIT cardsChanged();
}

QString PrepDuplicatesScreen::groupCountText() const {
  if (model_ == nullptr) return {};
  const std::optional<std::string> text = dup::groupCountText(model_->duplicateGroups().size());
  return text ? qs(*text) : QString();
}

QString PrepDuplicatesScreen::emptyStateText() const {
  // Without a model nothing counts as loaded, so the text is the invitation to scan.
  const bool loaded = model_ != nullptr && model_->duplicatesLoaded();
  return qs(std::string(dup::emptyStateText(loaded)));
}

std::optional<std::int64_t> PrepDuplicatesScreen::keeperChoice(std::int64_t groupId) const {
  const auto it = keepers_.find(groupId);
  if (it == keepers_.end()) return std::nullopt;
  return it->second;
}

// Searches the model's list from the front and returns a copy, so a card's record stays valid when
// the model replaces its list.
std::optional<models::PrepDuplicateGroup> PrepDuplicatesScreen::group(std::int64_t groupId) const {
  if (model_ == nullptr) return std::nullopt;
  for (const models::PrepDuplicateGroup& g : model_->duplicateGroups()) {
    if (g.id == groupId) return g;
  }
  return std::nullopt;
}

void PrepDuplicatesScreen::choose(const QVariant& groupId, const QVariant& trackId) {
  const std::optional<std::int64_t> gid = models::PrepModel::idFromVariant(groupId);
  const std::optional<std::int64_t> tid = models::PrepModel::idFromVariant(trackId);
  // A member without a library id cannot be kept: the core names the kept
  // track by its id.
  if (!gid || !tid) return;
  // A second click in the same group overwrites the first, so a group has at most one choice.
  keepers_[*gid] = *tid;
  // The signal carries no group id, so every connected card refreshes, not just the clicked one.
  Q_EMIT cardsChanged();
}

// Prunes before it signals, because the cards read keeperChoice again while cardsChanged is being
// delivered. With choices for groups 4 and 9 and a reload that lists only 9, the choice for 4 is
// erased and 9 keeps its own.
void PrepDuplicatesScreen::groupsReloaded() {
  // A group that is no longer pending takes its choice with it.
  for (auto it = keepers_.begin(); it != keepers_.end();) {
    if (group(it->first)) {
      ++it;
    } else {
      // erase invalidates the iterator and returns the next one, so this branch must not increment
      // as well.
      it = keepers_.erase(it);
    }
  }
  Q_EMIT textsChanged();
  Q_EMIT cardsChanged();
}

// ---- one card -----------------------------------------------------------------

PrepDuplicateCardState::PrepDuplicateCardState(QObject* parent) : QObject(parent) {}

// Leaves the former screen's signal before joining the new one, then refreshes, since the same
// group id can have another record or choice there. Screen and group id may be set in either
// order: the card stays unlisted until both are present.
void PrepDuplicateCardState::setScreen(QObject* screen) {
  auto* s = qobject_cast<PrepDuplicatesScreen*>(screen);
  if (s == screen_.data()) return;
  disconnect(screenConnection_);
  screen_ = s;
  if (s != nullptr) {
    screenConnection_ = connect(s, &PrepDuplicatesScreen::cardsChanged, this, &PrepDuplicateCardState::refresh);
  }
  Q_EMIT screenChanged();
  refresh();
}

QVariant PrepDuplicateCardState::groupId() const {
  // An absent id reaches QML as null. The cast picks QVariant's qint64 constructor, as
  // std::int64_t may be a different integer type on some platforms.
  return groupId_ ? QVariant(static_cast<qint64>(*groupId_)) : QVariant::fromValue(nullptr);
}

void PrepDuplicateCardState::setGroupId(const QVariant& id) {
  const std::optional<std::int64_t> gid = models::PrepModel::idFromVariant(id);
  // Two absent ids compare equal, so an unusable id on a card without one signals nothing.
  if (gid == groupId_) return;
  groupId_ = gid;
  Q_EMIT groupIdChanged();
  refresh();
}

// Both copies are cleared first, so a card without a screen, without an id or with a group no
// longer listed ends up empty instead of showing old data. changed is emitted even when the values
// are the same.
void PrepDuplicateCardState::refresh() {
  group_.reset();
  choice_.reset();
  if (screen_ != nullptr && groupId_) {
    group_ = screen_->group(*groupId_);
    choice_ = screen_->keeperChoice(*groupId_);
  }
  Q_EMIT changed();
}

QString PrepDuplicateCardState::classificationLabel() const {
  return group_ ? qs(group_->classificationLabel()) : QString();
}

QString PrepDuplicateCardState::confidenceText() const { return group_ ? qs(dup::confidenceText(*group_)) : QString(); }

QString PrepDuplicateCardState::confidenceRole() const {
  // Without a group the empty confidence maps to textDim, so the role always has a name.
  const models::PaletteRole role = dup::confidenceRole(group_ ? group_->confidence : std::string());
  return qs(std::string(models::roleName(role)));
}

QString PrepDuplicateCardState::similarityText() const {
  return group_ ? qs(dup::similarityText(group_->similarity)) : QString();
}

QVariantList PrepDuplicateCardState::members() const {
  QVariantList out;
  if (!group_) return out;
  out.reserve(static_cast<qsizetype>(group_->tracks.size()));
  for (const models::PrepTrack& t : group_->tracks) {
    QVariantMap m = models::trackMap(t);
    m.insert(QStringLiteral("bitrateText"), qs(dup::bitrateText(t)));
    // Marked with the card's own choice_, which is why a new choice has to rebuild the whole
    // member list through changed.
    m.insert(QStringLiteral("keeper"), dup::isKeeper(*group_, choice_, t));
    out.push_back(m);
  }
  return out;
}

QVariant PrepDuplicateCardState::keeperId() const {
  if (!group_) return QVariant::fromValue(nullptr);
  // The same rule and the same copies as in resolve, so the id shown is the id sent.
  return QVariant(static_cast<qint64>(dup::effectiveKeeper(*group_, choice_)));
}

QString PrepDuplicateCardState::removeHelpText() const { return group_ ? qs(dup::removeHelpText(*group_)) : QString(); }
QString PrepDuplicateCardState::trashDialogTitle() const {
  return group_ ? qs(dup::trashDialogTitle(*group_)) : QString();
}
QString PrepDuplicateCardState::trashDialogMessage() const {
  return group_ ? qs(dup::trashDialogMessage(*group_)) : QString();
}
QString PrepDuplicateCardState::trashButtonTitle() const {
  return group_ ? qs(dup::trashButtonTitle(*group_)) : QString();
}

void PrepDuplicateCardState::choose(const QVariant& trackId) {
  // The choice is not stored in the card; it comes back through the screen's cardsChanged and
  // refresh.
  if (screen_ != nullptr && groupId_) screen_->choose(static_cast<qint64>(*groupId_), trackId);
}

void PrepDuplicateCardState::removeFromLibrary() { resolve(false); }
void PrepDuplicateCardState::moveToTrash() { resolve(true); }

// Shared by both removal buttons, which differ only in deleteFiles. If no member was clicked, the
// representative track is sent as the keeper. The card's state is left alone here and changes with
// the next refresh.
void PrepDuplicateCardState::resolve(bool deleteFiles) {
  if (screen_ == nullptr || screen_->prepModel() == nullptr || !group_) return;
  screen_->prepModel()->resolveDuplicateGroup(group_->id, dup::effectiveKeeper(*group_, choice_), deleteFiles);
}

void PrepDuplicateCardState::dismiss() {
  if (screen_ == nullptr || screen_->prepModel() == nullptr || !group_) return;
  // Only the group id is sent; a clicked keeper plays no part in dismissing.
  screen_->prepModel()->dismissDuplicateGroup(group_->id);
}

}  // namespace torvex::qml
