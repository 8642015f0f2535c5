#pragma once

// The music folders of the library settings tab, stored in the preference
// "library.folders" as the compact text of a JSON array of absolute paths
// (a slash may be written plain or escaped, as JSON allows). Paths compare
// as exact text.
//
// Pure functions, any thread; LibraryFolders is their main-thread face for
// the views.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <qqml.h>

#include <string>
#include <vector>

namespace torvex::models {

namespace library_folders {

// The paths of the stored text; empty when it is not a JSON array of strings.
std::vector<std::string> decode(const std::string& stored);
// The compact JSON array of the paths.
std::string encode(const std::vector<std::string>& folders);
// `folders` with each chosen path appended that is not already listed.
std::vector<std::string> added(std::vector<std::string> folders, const std::vector<std::string>& chosen);
// `folders` without every entry equal to `path`.
std::vector<std::string> removed(const std::vector<std::string>& folders, const std::string& path);

}  // namespace library_folders

// For QML: the same rules over texts and the chosen folder URLs.
class LibraryFolders : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;

  Q_INVOKABLE QStringList decode(const QString& stored) const;
  // The stored text after adding the folders of the chosen URLs (file URLs;
  // others are skipped).
  Q_INVOKABLE QString addUrls(const QString& stored, const QVariant& urls) const;
  Q_INVOKABLE QString remove(const QString& stored, const QString& path) const;
  // The local path of a file URL, without a trailing slash.
  Q_INVOKABLE QString localPath(const QUrl& url) const;
};

}  // namespace torvex::models
