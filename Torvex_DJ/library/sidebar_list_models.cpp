/*
 * Serves the sidebar's crate and tag records to views, one row per record and one role per field.
 * Both models swap their whole list inside a model reset and then report a changed count. A role
 * answered in data also needs its name in roleNames, because QML delegates bind by name.
 */
#include "library/sidebar_list_models.h"

namespace torvex::models {

namespace {

// QML numbers are doubles; integers stay exact up to 2^53.
QVariant countValue(std::int64_t v) { return static_cast<double>(v); }
// An invalid QVariant reaches QML as undefined, which keeps "no colour" apart from colour 0.
QVariant countOrUndefined(const std::optional<std::int64_t>& v) { return v ? countValue(*v) : QVariant(); }

}  // namespace

// The old count is taken before the swap because count() reads crates_. countChanged follows
// endResetModel, so its listeners find the new rows; a list of equal length does not emit it.
void CrateListModel::reset(std::vector<PrepCrate> crates) {
  const int before = count();
  beginResetModel();
  crates_ = std::move(crates);
  endResetModel();
  if (count() != before) Q_EMIT countChanged();
}

// A flat list has no children, so a valid parent has no rows.
int CrateListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant CrateListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
  const PrepCrate& c = crates_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case CrateIdRole:
      return countValue(c.id);
    // Sharing the name with DisplayRole lets standard Qt views show it without knowing the custom
    // roles.
    case Qt::DisplayRole:
    case NameRole:
      return QString::fromStdString(c.name);
    case IsSmartRole:
      return c.isSmart;
    case TrackCountRole:
      return countValue(c.trackCount);
    case DepthRole:
      return countValue(c.depth);
    case ColorLabelRole:
      return countOrUndefined(c.color);
    default:
      return {};
  }
}

QHash<int, QByteArray> CrateListModel::roleNames() const {
  return {{CrateIdRole, "crateId"},       {NameRole, "name"},   {IsSmartRole, "isSmart"},
          {TrackCountRole, "trackCount"}, {DepthRole, "depth"}, {ColorLabelRole, "colorLabel"}};
}

// Follows the same order as CrateListModel::reset: count, swap within the reset, then the count
// signal.
void TagListModel::reset(std::vector<PrepTag> tags) {
  const int before = count();
  beginResetModel();
  tags_ = std::move(tags);
  endResetModel();
  if (count() != before) Q_EMIT countChanged();
}

int TagListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant TagListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
  const PrepTag& t = tags_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case TagIdRole:
      return countValue(t.id);
    case Qt::DisplayRole:
    case NameRole:
      return QString::fromStdString(t.name);
    case TrackCountRole:
      return countValue(t.trackCount);
    case ColorLabelRole:
      return countOrUndefined(t.color);
    default:
      return {};
  }
}

QHash<int, QByteArray> TagListModel::roleNames() const {
  return {{TagIdRole, "tagId"}, {NameRole, "name"}, {TrackCountRole, "trackCount"}, {ColorLabelRole, "colorLabel"}};
}

}  // namespace torvex::models
