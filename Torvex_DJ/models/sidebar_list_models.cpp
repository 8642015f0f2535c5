/*
 * Presents crates and tags to Qt views as two flat list models of the same build. A reset replaces
 * the whole list, after which views ask for the row count and fetch each value by role; the role
 * names are what QML delegates bind to. A new role needs both a case in data and an entry in
 * roleNames.
 */
#include "models/sidebar_list_models.h"

namespace torvex::models {

namespace {

// Sent as a double, the number type of QML's JavaScript; whole numbers are exact up to 2^53.
QVariant number(std::int64_t v) { return static_cast<double>(v); }
// An absent value becomes an invalid QVariant, so a missing colour stays distinct from colour 0.
QVariant optionalNumber(const std::optional<std::int64_t>& v) { return v ? number(*v) : QVariant(); }

}  // namespace

void CrateListModel::reset(std::vector<PrepCrate> crates) {
  // Read before the move replaces the old list. The count signal follows endResetModel, so its
  // listeners see the new rows; a new list of equal length signals only the reset.
  const int before = count();
  beginResetModel();
  crates_ = std::move(crates);
  endResetModel();
  if (count() != before) Q_EMIT countChanged();
}

// Items have no children, so a valid parent has zero rows.
int CrateListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant CrateListModel::data(const QModelIndex& index, int role) const {
  // A stale or foreign row number gets an empty value instead of reading past the vector.
  if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
  const PrepCrate& c = crates_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case CrateIdRole:
      return number(c.id);
    // Views that ask only for the display role get the name too.
    case Qt::DisplayRole:
    case NameRole:
      return QString::fromStdString(c.name);
    case IsSmartRole:
      return c.isSmart;
    case TrackCountRole:
      return number(c.trackCount);
    case DepthRole:
      return number(c.depth);
    case ColorLabelRole:
      return optionalNumber(c.color);
    default:
      return {};
  }
}

QHash<int, QByteArray> CrateListModel::roleNames() const {
  return {{CrateIdRole, "crateId"},       {NameRole, "name"},   {IsSmartRole, "isSmart"},
          {TrackCountRole, "trackCount"}, {DepthRole, "depth"}, {ColorLabelRole, "colorLabel"}};
}

void TagListModel::reset(std::vector<PrepTag> tags) {
  const int before = count();
  beginResetModel();
  tags_ = std::move(tags);
  endResetModel();
  if (count() != before) Q_EMIT countChanged();
}

int TagListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant TagListModel::data(const QModelIndex& index, int role) const {
  // The row is checked against the current list, since an index may outlast a reset that shortened
  // it.
  if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
  const PrepTag& t = tags_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case TagIdRole:
      return number(t.id);
    case Qt::DisplayRole:
    case NameRole:
      return QString::fromStdString(t.name);
    case TrackCountRole:
      return number(t.trackCount);
    case ColorLabelRole:
      return optionalNumber(t.color);
    default:
      return {};
  }
}

QHash<int, QByteArray> TagListModel::roleNames() const {
  return {{TagIdRole, "tagId"}, {NameRole, "name"}, {TrackCountRole, "trackCount"}, {ColorLabelRole, "colorLabel"}};
}

}  // namespace torvex::models
