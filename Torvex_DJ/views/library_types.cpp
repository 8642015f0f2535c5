/*
 * Binds C++ models to QML type names under Torvex 1.0, deciding for each whether QML may construct
 * it, may only refer to it, or shares one instance.
 */
#include "views/library_types.h"

#include <qqml.h>

#include "models/color_label_palette.h"
#include "models/library_import_model.h"
#include "models/library_sidebar_model.h"
#include "models/open_panel_script.h"
#include "models/sidebar_list_models.h"
#include "models/track_list_model.h"

namespace torvex::views {

void registerLibraryTypes() {
  qmlRegisterType<models::LibrarySidebarModel>("Torvex", 1, 0, "LibrarySidebarModel");
  qmlRegisterType<models::LibraryImportModel>("Torvex", 1, 0, "LibraryImportModel");
  // QML can use this name, say as a property's type, but trying to create one fails with the
  // message given last.
  qmlRegisterUncreatableType<models::TrackListModel>("Torvex", 1, 0, "TrackListModel", "owned by its model");
  qmlRegisterUncreatableType<models::CrateListModel>("Torvex", 1, 0, "CrateListModel", "owned by its model");
  qmlRegisterUncreatableType<models::TagListModel>("Torvex", 1, 0, "TagListModel", "owned by its model");
  // The QML engine takes no ownership of a registered instance, so the object has to outlive it.
  static auto* palette = new models::ColorLabelPaletteQml();  // lives as long as the process
  qmlRegisterSingletonInstance("Torvex", 1, 0, "ColorLabelPalette", palette);
  qmlRegisterSingletonInstance("Torvex", 1, 0, "OpenPanels", &models::OpenPanelScript::shared());
}

}  // namespace torvex::views
