#pragma once

// The names that identify this application on the machine: its data folder,
// its keychain service and the labels of its queues all derive from these.

#include <string_view>

namespace torvex::foundation {

// Reverse-DNS application id. Names the data folder and the keychain service.
inline constexpr std::string_view kAppId = "app.torvex.dj";

// Data-folder name of the earlier build whose library is copied once into the
// data folder when the data folder has none.
inline constexpr std::string_view kLegacyAppId = "app.torvex.studio";

// File name of the library database inside the data folder.
inline constexpr std::string_view kLibraryFileName = "music_library.db";

}  // namespace torvex::foundation
