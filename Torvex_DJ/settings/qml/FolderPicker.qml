import QtQuick
import QtQuick.Dialogs
import TorvexDJ.Shell
import TorvexDJ.Settings

// The folder panel: pick(done) shows it and calls done(url) when a folder
// was chosen; a cancelled panel calls nothing. One folder per pass: Qt
// Quick's folder panel chooses a single folder.
Item {
    id: picker
    property var pending: null
    property string title: "Choose Folder"
    property string acceptLabel: "Choose"

    function pick(done) {
        pending = done
        loader.active = true
        (loader.item as FolderDialog).open()
    }

    Loader {
        id: loader
        active: false
        sourceComponent: FolderDialog {
            title: picker.title
            acceptLabel: picker.acceptLabel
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
