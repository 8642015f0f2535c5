/*
 * Edits a folder list that lives as JSON text. Each change is a round trip: decode the stored
 * text, add or remove paths in a vector, encode the result and return it. Nothing is kept between
 * calls, so the caller must store the returned text itself.
 */
#include "shell/library_folders.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace torvex::models {

namespace library_folders {

std::vector<std::string> decode(const std::string& stored) {
  const nlohmann::json value = nlohmann::json::parse(stored, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded() || !value.is_array()) return {};
  std::vector<std::string> folders;
  for (const nlohmann::json& e : value) {
    // One entry of another kind voids the whole list: ["/a", 3] gives no folders, not just "/a".
    if (!e.is_string()) return {};
    folders.push_back(e.get<std::string>());
  }
  return folders;
}

std::string encode(const std::vector<std::string>& folders) {
  // Invalid UTF-8 in a path is written with replacement characters.
  return nlohmann::json(folders).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::vector<std::string> added(std::vector<std::string> folders, const std::vector<std::string>& chosen) {
  for (const std::string& path : chosen) {
    // The search covers paths appended earlier in this loop, so choosing "/a" twice adds it once.
    // Duplicates already in the stored list stay.
    if (std::find(folders.begin(), folders.end(), path) == folders.end()) folders.push_back(path);
  }
  return folders;
}

std::vector<std::string> removed(const std::vector<std::string>& folders, const std::string& path) {
  std::vector<std::string> kept;
  for (const std::string& f : folders) {
    if (f != path) kept.push_back(f);
  }
  return kept;
}

}  // namespace library_folders

QStringList LibraryFolders::decode(const QString& stored) const {
  QStringList list;
  for (const std::string& f : library_folders::decode(stored.toStdString())) list.push_back(QString::fromStdString(f));
  return list;
}

QString LibraryFolders::localPath(const QUrl& url) const {
  if (!url.isLocalFile()) return {};
  // Paths compare as exact text, so "/music/" is cut to "/music" to match an earlier entry. The
  // length test keeps the root "/" from becoming empty.
  QString path = url.toLocalFile();
  while (path.size() > 1 && path.endsWith('/')) path.chop(1);
  return path;
}

QString LibraryFolders::addUrls(const QString& stored, const QVariant& urls) const {
  std::vector<std::string> chosen;
  // A value that does not convert to a list is treated as a list of one, so a single URL works
  // too.
  const QVariantList list = urls.canConvert<QVariantList>() ? urls.toList() : QVariantList{urls};
  for (const QVariant& u : list) {
    const QString path = localPath(u.toUrl());
    if (!path.isEmpty()) chosen.push_back(path.toStdString());
  }
  return QString::fromStdString(
      library_folders::encode(library_folders::added(library_folders::decode(stored.toStdString()), chosen)));
}

QString LibraryFolders::remove(const QString& stored, const QString& path) const {
  return QString::fromStdString(library_folders::encode(
      library_folders::removed(library_folders::decode(stored.toStdString()), path.toStdString())));
}

}  // namespace torvex::models
