#pragma once

// Puts the library panel's types into import Torvex: the creatable models
// LibrarySidebarModel and LibraryImportModel (each panel makes its own
// pair), their list models (read-only), and the singletons
// ColorLabelPalette and OpenPanels. Once per process, before QML loads.

namespace torvex::views {

void registerLibraryTypes();

}  // namespace torvex::views
