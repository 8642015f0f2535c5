/*
 * Converts loosely typed QML arguments to ids and numbers, applies the prep_crates rules to the
 * model's crate list and wraps the results for QML. The calls that take a model answer a null
 * model or an unmatched crate with an empty list, false or an invalid QVariant, never an error.
 * The inset and the sheet identity need no model.
 */
#include "prep/prep_crates_qml.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "foundation/numbers.h"
#include "prep/prep_crates_logic.h"
#include "prep/prep_list_models.h"
#include "prep/prep_model.h"

namespace torvex::models {

namespace {

const PrepCrate* findCrate(const PrepModel& model, std::int64_t id) {
  for (const PrepCrate& crate : model.crates()) {
    if (crate.id == id) return &crate;
  }
  return nullptr;
}

QVariantMap crateMap(const PrepCrate& crate) {
  QVariantMap map;
  // The null pointer can carry only its type, which selects the crate's role table. Taking the
  // keys from that table keeps this map in step with the roles.
  const QHash<int, QByteArray> names = PrepRoles::names(static_cast<const PrepCrate*>(nullptr));
  for (auto it = names.cbegin(); it != names.cend(); ++it) {
    map.insert(QString::fromLatin1(it.value()), PrepRoles::value(crate, it.key()));
  }
  return map;
}

}  // namespace

QVariantList PrepCratesQml::moveTargets(PrepModel* model, const QVariant& crateId) const {
  QVariantList out;
  const std::optional<std::int64_t> id = PrepModel::idFromVariant(crateId);
  if (model == nullptr || !id) return out;
  const PrepCrate* crate = findCrate(*model, *id);
  if (crate == nullptr) return out;
  for (const PrepCrate& target : prep_crates::moveTargets(model->crates(), *crate)) {
    // The explicit qint64 fixes the type stored in the QVariant, since std::int64_t is a different
    // integer type on some platforms.
    out.append(QVariantMap{{QStringLiteral("crateId"), QVariant::fromValue<qint64>(target.id)},
                           {QStringLiteral("title"), QString::fromStdString(prep_crates::moveTargetTitle(target))}});
  }
  return out;
}

bool PrepCratesQml::offersTopLevel(PrepModel* model, const QVariant& crateId) const {
  const std::optional<std::int64_t> id = PrepModel::idFromVariant(crateId);
  if (model == nullptr || !id) return false;
  const PrepCrate* crate = findCrate(*model, *id);
  return crate != nullptr && prep_crates::offersTopLevel(*crate);
}

// Depth 3 gives 3 × 14 + 8 = 50. A value that does not convert, such as undefined, counts as depth
// 0 and gives 8; the saturating cast keeps a huge number within the integer range before the depth
// is clamped.
double PrepCratesQml::rowLeadingInset(const QVariant& depth) const {
  bool ok = false;
  const double d = depth.toDouble(&ok);
  return prep_crates::rowLeadingInset(ok ? foundation::saturating_cast<std::int64_t>(d) : 0);
}

// The selection is read from the model, so the values passed in the unnamed arguments cannot
// change the result.
QVariant PrepCratesQml::selectedCrate(PrepModel* model, const QVariant&, const QVariant&) const {
  if (model == nullptr) return {};
  const std::optional<PrepCrate> crate = prep_crates::selectedCrate(model->crates(), model->selectedCrateId());
  return crate ? QVariant(crateMap(*crate)) : QVariant();
}

QString PrepCratesQml::ruleSheetId(const QVariant& parentId, const QVariant& editCrateId) const {
  if (const std::optional<std::int64_t> edit = PrepModel::idFromVariant(editCrateId)) {
    // The identity uses only the crate's id, so a blank crate will do and no lookup is needed.
    // Edit wins when both ids are given: parent 3 with edit 7 gives "edit-7".
    PrepCrate crate;
    crate.id = *edit;
    return QString::fromStdString(prep_crates::RuleSheetMode::edit(crate).id());
  }
  return QString::fromStdString(prep_crates::RuleSheetMode::create(PrepModel::idFromVariant(parentId)).id());
}

}  // namespace torvex::models
