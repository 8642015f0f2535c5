import QtQuick
import QtQuick.Dialogs
import TorvexDJ.Shell
import TorvexDJ.Settings

// The folder panel: pick(done) shows it and calls done(url) when a folder
// was chosen; a cancelled panel calls nothing. One folder per pass: Qt
// Quick's folder panel chooses a single folder. Its Open with nothing
// selected chooses the folder it shows; a panel that cannot open says so
// (PanelOpener).
Item {
    id: picker
    property var pending: null
    property string title: "Choose Folder"
    property string acceptLabel: "Choose"

    function pick(done) {
        pending = done
        loader.active = true
        if (!opener.open(loader.item as FolderDialog, "folder panel"))
            pending = null
    }

    PanelOpener {
        id: opener
    }

    Loader {
        id: loader
        active: false
        sourceComponent: FolderDialog {
            id: folderPanel
            title: picker.title
            acceptLabel: picker.acceptLabel
            onCurrentFolderChanged: opener.selectShownFolder(folderPanel)
            onSelectedFolderChanged: opener.selectShownFolder(folderPanel)
            onVisibleChanged: opener.selectShownFolder(folderPanel)
            onAccepted: {
                const done = picker.pending
                picker.pending = null
                if (done && selectedFolder.toString() !== "")
                    done(selectedFolder)
            }
            onRejected: picker.pending = null
        }
    }
}
