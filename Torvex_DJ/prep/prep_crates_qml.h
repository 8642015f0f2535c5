#pragma once

// The crates screen's choices for QML (the singleton PrepCratesLogic of
// import Torvex): the "Move To" entries, the "Top Level" entry, the rows'
// tree inset, the selected crate and the rule sheet's identity. The rules
// themselves are prep_crates_logic.h; this only converts to QML values.
// Main thread only (it reads the model's published crate list).

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <qqml.h>

namespace torvex::models {

class PrepModel;

class PrepCratesQml : public QObject {
  Q_OBJECT
  Q_MOC_INCLUDE("prep/prep_model.h")
  QML_NAMED_ELEMENT(PrepCratesLogic)
  QML_SINGLETON

 public:
  using QObject::QObject;

  // The crate's move targets as {crateId, title} maps, in list order; empty
  // for an id the list does not hold.
  Q_INVOKABLE QVariantList moveTargets(torvex::models::PrepModel* model, const QVariant& crateId) const;
  // Whether the listed crate offers "Top Level" (it has a parent).
  Q_INVOKABLE bool offersTopLevel(torvex::models::PrepModel* model, const QVariant& crateId) const;
  // The row label's leading inset in points for a tree depth.
  Q_INVOKABLE double rowLeadingInset(const QVariant& depth) const;
  // The selected crate as a map of the crate roles (crateId, name, parentId,
  // depth, color, isSmart, trackCount, hasRules), or null. The extra
  // arguments only make a QML binding follow the list and the selection.
  Q_INVOKABLE QVariant selectedCrate(torvex::models::PrepModel* model, const QVariant& selectedId = QVariant(),
                                     const QVariant& crates = QVariant()) const;
  // The sheet's identity: "create-<parent id or -1>" or "edit-<crate id>".
  // `editCrateId` null means create mode.
  Q_INVOKABLE QString ruleSheetId(const QVariant& parentId, const QVariant& editCrateId) const;
};

}  // namespace torvex::models
