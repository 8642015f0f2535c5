#pragma once

// The duplicates screen's C++ side for QML: PrepDuplicatesScreen (one per
// screen) holds the keeper each card's user clicked, keyed by group id, and
// the header's and the empty state's texts; PrepDuplicateCardState (one per
// card) gives a card's texts, its members with the keeper marked, and sends
// its resolve and dismiss. The rules themselves are prep_duplicates'.
//
// The keeper choices live in the screen rather than in the cards because a
// reload of the groups resets the list model, which makes every card anew;
// keyed by group id they survive that while the group stays listed.
//
// Main thread only, like the preparation model they read.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <cstdint>
#include <map>
#include <optional>

#include "prep/prep_model.h"
#include "shell/prep_records.h"

namespace torvex::qml {

class PrepDuplicatesScreen : public QObject {
  Q_OBJECT
  QML_ELEMENT
  // The shared PrepModel.
  Q_PROPERTY(QObject* model READ model WRITE setModel NOTIFY modelChanged)
  // "1 group", "3 groups"; empty without groups (no count shown).
  Q_PROPERTY(QString groupCountText READ groupCountText NOTIFY textsChanged)
  Q_PROPERTY(QString emptyStateText READ emptyStateText NOTIFY textsChanged)

 public:
  explicit PrepDuplicatesScreen(QObject* parent = nullptr);

  QObject* model() const { return model_.data(); }
  models::PrepModel* prepModel() const { return model_.data(); }
  void setModel(QObject* model);
  QString groupCountText() const;
  QString emptyStateText() const;

  // The member the user clicked in the group's card; none before a click.
  std::optional<std::int64_t> keeperChoice(std::int64_t groupId) const;
  // The group's listed record; none when it is not (or no longer) listed.
  std::optional<models::PrepDuplicateGroup> group(std::int64_t groupId) const;
  // Makes the member the group's keeper (nothing reaches the core).
  Q_INVOKABLE void choose(const QVariant& groupId, const QVariant& trackId);

 Q_SIGNALS:
  void modelChanged();
  void textsChanged();
  // The groups were reloaded or a keeper was chosen.
  void cardsChanged();

 private:
  void groupsReloaded();

  QPointer<models::PrepModel> model_;
  QMetaObject::Connection groupsConnection_;
  QMetaObject::Connection loadedConnection_;
  std::map<std::int64_t, std::int64_t> keepers_;
};

class PrepDuplicateCardState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  // The screen's PrepDuplicatesScreen and the card's group id.
  Q_PROPERTY(QObject* screen READ screen WRITE setScreen NOTIFY screenChanged)
  Q_PROPERTY(QVariant groupId READ groupId WRITE setGroupId NOTIFY groupIdChanged)

  Q_PROPERTY(bool listed READ listed NOTIFY changed)
  Q_PROPERTY(QString classificationLabel READ classificationLabel NOTIFY changed)
  Q_PROPERTY(QString confidenceText READ confidenceText NOTIFY changed)
  // The palette field that tints the confidence badge ("good", "warn", "textDim").
  Q_PROPERTY(QString confidenceRole READ confidenceRole NOTIFY changed)
  Q_PROPERTY(QString similarityText READ similarityText NOTIFY changed)
  // One map per member in the group's order: trackId (or null), title,
  // artist, path, bitrateText, durationLabel, keeper.
  Q_PROPERTY(QVariantList members READ members NOTIFY changed)
  // The id the remove buttons keep.
  Q_PROPERTY(QVariant keeperId READ keeperId NOTIFY changed)
  Q_PROPERTY(QString removeHelpText READ removeHelpText NOTIFY changed)
  Q_PROPERTY(QString trashDialogTitle READ trashDialogTitle NOTIFY changed)
  Q_PROPERTY(QString trashDialogMessage READ trashDialogMessage NOTIFY changed)
  Q_PROPERTY(QString trashButtonTitle READ trashButtonTitle NOTIFY changed)

 public:
  explicit PrepDuplicateCardState(QObject* parent = nullptr);

  QObject* screen() const { return screen_.data(); }
  void setScreen(QObject* screen);
  QVariant groupId() const;
  void setGroupId(const QVariant& id);

  bool listed() const { return group_.has_value(); }
  QString classificationLabel() const;
  QString confidenceText() const;
  QString confidenceRole() const;
  QString similarityText() const;
  QVariantList members() const;
  QVariant keeperId() const;
  QString removeHelpText() const;
  QString trashDialogTitle() const;
  QString trashDialogMessage() const;
  QString trashButtonTitle() const;

  // A click on a member row.
  Q_INVOKABLE void choose(const QVariant& trackId);
  // Resolves the group keeping the effective keeper: the others leave the
  // library, their files stay where they are.
  Q_INVOKABLE void removeFromLibrary();
  // The same, and the others' files move into the data folder's trash.
  // Only the trash dialog's confirming button calls it.
  Q_INVOKABLE void moveToTrash();
  Q_INVOKABLE void dismiss();

 Q_SIGNALS:
  void screenChanged();
  void groupIdChanged();
  void changed();

 private:
  void refresh();
  void resolve(bool deleteFiles);

  QPointer<PrepDuplicatesScreen> screen_;
  QMetaObject::Connection screenConnection_;
  std::optional<std::int64_t> groupId_;
  // The listed group as last read; kept while the list reloads.
  std::optional<models::PrepDuplicateGroup> group_;
  std::optional<std::int64_t> choice_;
};

}  // namespace torvex::qml
