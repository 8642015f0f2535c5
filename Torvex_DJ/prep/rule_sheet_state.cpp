/*
 * Holds the rows of a rule form as a Qt list model and derives the rule JSON from them. An edit
 * checks its indexes, returns early when nothing would change, writes the row and ends in
 * rowChanged, which announces the row and recomputes the JSON. Adding, removing and loading rows
 * wrap the vector change in Qt's matching begin and end calls and recompute last, so whoever hears
 * rulesJsonChanged finds rows and match mode already settled.
 */
#include "prep/rule_sheet_state.h"

#include <span>
#include <utility>

#include "prep/prep_model.h"
#include "shell/text_values.h"

namespace torvex::models {

namespace rules = smart_crate_rule_sheet;

namespace {


// Gives -1 for a value that is not in the list, which a picker can take as no selection.
template <class T>
int indexOf(std::span<const T> list, T value) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i] == value) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

RuleSheetState::RuleSheetState(QObject* parent) : QAbstractListModel(parent) {
  // One row from the start, so the list is never empty, as removeRow and apply also ensure.
  rows_.push_back(rules::RuleRow::makeDefault());
}

int RuleSheetState::rowCount(const QModelIndex& parent) const {
  // A valid parent is itself a row, and rows in this flat list have no children.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant RuleSheetState::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || !valid(index.row())) return {};
  const rules::RuleRow& row = rows_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case RowIdRole:
      return row.id.toString(QUuid::WithoutBraces);
    case FieldIdRole:
      return qsView(rules::id(row.field));
    case FieldIndexRole:
      return indexOf(rules::allFields(), row.field);
    case OpIdRole:
      return qsView(rules::id(row.op));
    case OpIndexRole:
      // Counted within the operators this field offers, not within all of them: "contains" on a
      // genre row is 1. setOp expects the same counting.
      return indexOf(rules::operators(row.field), row.op);
    case OpLabelsRole: {
      QStringList labels;
      for (const rules::Op op : rules::operators(row.field)) labels.append(qsView(rules::label(op)));
      return labels;
    }
    case V1Role:
      return QString::fromStdString(row.v1);
    case V2Role:
      return QString::fromStdString(row.v2);
    case PlaceholderRole:
      return qsView(rules::placeholder(row));
    case BetweenRole:
      return row.op == rules::Op::between;
    default:
      return {};
  }
}

QHash<int, QByteArray> RuleSheetState::roleNames() const {
  return {{RowIdRole, "rowId"},         {FieldIdRole, "fieldId"}, {FieldIndexRole, "fieldIndex"},
          {OpIdRole, "opId"},           {OpIndexRole, "opIndex"}, {OpLabelsRole, "opLabels"},
          {V1Role, "v1"},               {V2Role, "v2"},           {PlaceholderRole, "placeholder"},
          {BetweenRole, "between"}};
}

QStringList RuleSheetState::fieldLabels() {
  QStringList labels;
  for (const rules::Field field : rules::allFields()) labels.append(qsView(rules::label(field)));
  return labels;
}

void RuleSheetState::setMatchAll(bool matchAll) {
  if (matchAll == matchAll_) return;
  matchAll_ = matchAll;
  Q_EMIT matchAllChanged();
  recompute();
}

void RuleSheetState::addRow() {
  const int at = static_cast<int>(rows_.size());
  beginInsertRows(QModelIndex(), at, at);
  rows_.push_back(rules::RuleRow::makeDefault());
  endInsertRows();
  Q_EMIT countChanged();
  recompute();
}

void RuleSheetState::removeRow(int row) {
  if (!valid(row)) return;
  beginRemoveRows(QModelIndex(), row, row);
  rows_.erase(rows_.begin() + row);
  endRemoveRows();
  if (rows_.empty()) {
    // The list is never empty: a fresh default row takes the last one's place.
    beginInsertRows(QModelIndex(), 0, 0);
    rows_.push_back(rules::RuleRow::makeDefault());
    endInsertRows();
  }
  Q_EMIT countChanged();
  recompute();
}

void RuleSheetState::setField(int row, int fieldIndex) {
  const auto fields = rules::allFields();
  if (!valid(row) || fieldIndex < 0 || static_cast<std::size_t>(fieldIndex) >= fields.size()) return;
  rules::RuleRow& r = rows_[static_cast<std::size_t>(row)];
  const rules::Field field = fields[static_cast<std::size_t>(fieldIndex)];
  if (field == r.field) return;
  // Replaces the operator too when the new field does not offer it; v1 and v2 keep their texts.
  r.changeField(field);
  rowChanged(row);
}

void RuleSheetState::setOp(int row, int opIndex) {
  if (!valid(row)) return;
  rules::RuleRow& r = rows_[static_cast<std::size_t>(row)];
  // Looked up from the row's current field, so an index taken before a field change may name
  // another operator afterwards.
  const auto ops = rules::operators(r.field);
  if (opIndex < 0 || static_cast<std::size_t>(opIndex) >= ops.size()) return;
  const rules::Op op = ops[static_cast<std::size_t>(opIndex)];
  if (op == r.op) return;
  r.op = op;
  rowChanged(row);
}

void RuleSheetState::setV1(int row, const QString& value) {
  if (!valid(row)) return;
  std::string v = value.toStdString();
  rules::RuleRow& r = rows_[static_cast<std::size_t>(row)];
  // A view that writes back the text it was just given stops here and raises no further signals.
  if (v == r.v1) return;
  r.v1 = std::move(v);
  rowChanged(row);
}

void RuleSheetState::setV2(int row, const QString& value) {
  if (!valid(row)) return;
  std::string v = value.toStdString();
  rules::RuleRow& r = rows_[static_cast<std::size_t>(row)];
  if (v == r.v2) return;
  r.v2 = std::move(v);
  rowChanged(row);
}

bool RuleSheetState::loadExisting(PrepModel* model, const QVariant& crateId) {
  const std::optional<std::int64_t> id = PrepModel::idFromVariant(crateId);
  // Both checks come before model->core() is reached.
  if (model == nullptr || !id) return false;
  return apply(rules::parseBuilderRules(*id, model->core()));
}

bool RuleSheetState::apply(const std::optional<rules::BuilderRules>& loaded) {
  if (!loaded) return false;
  // A full reset, because the number of rows and their ids may all differ from before.
  beginResetModel();
  rows_ = loaded->rows;
  if (rows_.empty()) rows_.push_back(rules::RuleRow::makeDefault());
  endResetModel();
  Q_EMIT countChanged();
  if (loaded->matchAll != matchAll_) {
    matchAll_ = loaded->matchAll;
    Q_EMIT matchAllChanged();
  }
  // Runs after rows and match mode are both replaced, so the JSON is built once from the new pair.
  recompute();
  return true;
}

QVariant RuleSheetState::rulesJsonValue() const {
  return rulesJson_ ? QVariant(QString::fromStdString(*rulesJson_)) : QVariant();
}

void RuleSheetState::rowChanged(int row) {
  const QModelIndex at = index(row);
  // Without a role list, Qt takes all roles as changed. A field change needs that, since it also
  // alters the operator labels, indexes and placeholder.
  Q_EMIT dataChanged(at, at);
  recompute();
}

void RuleSheetState::recompute() {
  std::optional<std::string> next = rules::rulesJson(rows_, matchAll_);
  // Two empty optionals compare equal, so typing into a still incomplete row stays silent. So does
  // going from "12" to "12 " in a number row, as blanks are trimmed before parsing.
  if (next == rulesJson_) return;
  rulesJson_ = std::move(next);
  Q_EMIT rulesJsonChanged();
}

}  // namespace torvex::models
