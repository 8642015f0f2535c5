import QtQuick
import QtQuick.Dialogs
import TorvexDJ.Shell
import TorvexDJ.Prep

// The save panel of an export: ask(title, proposedName, done) shows Qt
// Quick's file dialog in save mode, in `folder` with the proposed name, and
// calls done(url) with the chosen file, or with an empty url when it was
// cancelled (or could not open: the window says so, PanelOpener). Any file
// name and suffix may be chosen (no file type restriction). Tests put their
// own object with an ask() function in its place.
Item {
    id: panel
    property url folder
    property var pending: null

    function ask(title, proposedName, done) {
        finish("")  // a panel still open for an earlier choice counts as cancelled
        pending = done
        loader.active = true
        const dialog = loader.item
        dialog.title = title
        dialog.currentFolder = panel.folder
        dialog.selectedFile = panel.folder.toString().replace(/\/$/, "") + "/" + encodeURIComponent(proposedName)
        if (!opener.open(dialog, "save panel"))
            finish("")
    }

    PanelOpener {
        id: opener
    }

    function finish(url) {
        const done = pending
        pending = null
        if (done)
            done(url)
    }

    Loader {
        id: loader
        active: false
        sourceComponent: FileDialog {
            fileMode: FileDialog.SaveFile
            modality: Qt.WindowModal
            onAccepted: panel.finish(selectedFile)
            onRejected: panel.finish("")
        }
    }
}
