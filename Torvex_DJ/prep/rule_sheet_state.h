#pragma once

// The smart-crate rule sheet's editable state for QML: the rule rows as a
// list model (one role per row field, plus the texts the row shows), "all"
// or "any", and the rule JSON they give. Every rule lives in
// smart_crate_rules.h; this class only holds the rows and tells QML when
// the rule JSON text changed, so the sheet previews once per change.
//
// Main thread only. loadExisting calls the core directly and waits for it
// (a crate's stored rules are read back synchronously).

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <qqml.h>

#include <optional>
#include <string>
#include <vector>

#include "prep/smart_crate_rules.h"

namespace torvex::models {

class PrepModel;

class RuleSheetState : public QAbstractListModel {
  Q_OBJECT
  Q_MOC_INCLUDE("prep/prep_model.h")
  QML_ELEMENT
  Q_PROPERTY(int count READ count NOTIFY countChanged)
  Q_PROPERTY(bool matchAll READ matchAll WRITE setMatchAll NOTIFY matchAllChanged)
  // The whole rule JSON text, or null while no row is complete. Notifies
  // only when the text changes.
  Q_PROPERTY(QVariant rulesJson READ rulesJsonValue NOTIFY rulesJsonChanged)
  Q_PROPERTY(bool hasCompleteRows READ hasCompleteRows NOTIFY rulesJsonChanged)
  // The field picker's texts, in the field table's order.
  Q_PROPERTY(QStringList fieldLabels READ fieldLabels CONSTANT)

 public:
  enum Role {
    RowIdRole = Qt::UserRole + 1,  // the row's UUID as text
    FieldIdRole,                   // "bpm" ...
    FieldIndexRole,                // position in fieldLabels
    OpIdRole,                      // "between" ...
    OpIndexRole,                   // position in opLabels
    OpLabelsRole,                  // the operator picker's texts for the row's field
    V1Role,
    V2Role,
    PlaceholderRole,  // the value field's hint
    BetweenRole,      // whether the second value field shows
  };

  // One default row, "all".
  explicit RuleSheetState(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  int count() const { return rowCount(); }
  bool matchAll() const { return matchAll_; }
  void setMatchAll(bool matchAll);
  const std::optional<std::string>& rulesJson() const { return rulesJson_; }
  bool hasCompleteRows() const { return rulesJson_.has_value(); }
  const std::vector<smart_crate_rule_sheet::RuleRow>& rows() const { return rows_; }
  static QStringList fieldLabels();

  // Appends one default row.
  Q_INVOKABLE void addRow();
  // Removes the row; the last row removed is replaced by one default row.
  Q_INVOKABLE void removeRow(int row);
  // The field by its position in fieldLabels; the operator is fitted to it.
  Q_INVOKABLE void setField(int row, int fieldIndex);
  // The operator by its position in the row's opLabels.
  Q_INVOKABLE void setOp(int row, int opIndex);
  Q_INVOKABLE void setV1(int row, const QString& text);
  Q_INVOKABLE void setV2(int row, const QString& text);

  // Reads the crate's stored rules back through the model's core: true and
  // the rows and "all"/"any" replaced when they read back (an empty group
  // gives one default row), false and nothing changed when they do not.
  Q_INVOKABLE bool loadExisting(torvex::models::PrepModel* model, const QVariant& crateId);
  // The same from rules already read back (none: false, nothing changed).
  bool apply(const std::optional<smart_crate_rule_sheet::BuilderRules>& rules);

 Q_SIGNALS:
  void countChanged();
  void matchAllChanged();
  void rulesJsonChanged();

 private:
  QVariant rulesJsonValue() const;
  bool valid(int row) const { return row >= 0 && static_cast<std::size_t>(row) < rows_.size(); }
  void rowChanged(int row);
  // Recomputes the rule JSON and notifies when its text changed.
  void recompute();

  std::vector<smart_crate_rule_sheet::RuleRow> rows_;
  bool matchAll_ = true;
  std::optional<std::string> rulesJson_;
};

}  // namespace torvex::models
