#pragma once

// The names that identify this application on the machine: its data folder,
// its keychain service and the labels of its queues all derive from these.

#include <string_view>

namespace torvex::foundation {

// Reverse-DNS application id. Names the data folder and the keychain service.
inline constexpr std::string_view kAppId = "app.torvex.dj";

// Developer team identifier of the maker's applications.
inline constexpr std::string_view kTeamId = "T7RVX4DJ2Q";

// Reverse-DNS identifier shared by all of the maker's applications (not the
// application id of any one of them).
inline constexpr std::string_view kSharedAppGroup = "app.torvex.shared";

// The shared keychain group: the team identifier, a dot and the shared
// identifier. It names the keychain tier that sibling applications share.
inline constexpr std::string_view kSharedKeychainGroup = "T7RVX4DJ2Q.app.torvex.shared";
static_assert(kSharedKeychainGroup.size() == kTeamId.size() + 1 + kSharedAppGroup.size() &&
              kSharedKeychainGroup.substr(0, kTeamId.size()) == kTeamId &&
              kSharedKeychainGroup[kTeamId.size()] == '.' &&
              kSharedKeychainGroup.substr(kTeamId.size() + 1) == kSharedAppGroup);

// Data-folder name of the earlier build whose library is copied once into the
// data folder when the data folder has none.
inline constexpr std::string_view kLegacyAppId = "app.torvex.studio";

// File name of the library database inside the data folder.
inline constexpr std::string_view kLibraryFileName = "music_library.db";

}  // namespace torvex::foundation
