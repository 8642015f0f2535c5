import QtQuick
import QtQuick.Dialogs
import TorvexDJ.Shell

// The open panel for one audio file, or with `folders` for one folder (Qt
// Quick's folder panel chooses a single folder per pass). pick(done) shows
// it and calls done(url) when something was chosen; a cancelled panel calls
// nothing. Tests put their own object with a pick(done) function in its
// place; while OpenPanels holds scripted answers (the view tool's --pick)
// the panel does not open and takes the next answer instead.
Item {
    id: picker
    property var pending: null
    property bool folders: false
    property string title: folders ? "Choose Folder" : "Load Track File"
    property string acceptLabel: ""
    property var nameFilters: ["Audio files (*.mp3 *.wav *.m4a *.aac *.mp4 *.flac *.ogg *.opus *.aif *.aiff)",
                               "All files (*)"]

    function pick(done) {
        // OpenPanels is registered by the application; a harness without it
        // has the real panels.
        if (typeof OpenPanels !== "undefined" && OpenPanels.scripted) {
            const url = OpenPanels.answer(title, "")
            if (done && url.toString() !== "")
                done(url)
            return
        }
        pending = done
        loader.active = true
        loader.item.open()
    }

    function finish(url) {
        const done = pending
        pending = null
        if (done && url.toString() !== "")
            done(url)
    }

    Loader {
        id: loader
        active: false
        sourceComponent: picker.folders ? folderDialog : fileDialog
    }
    Component {
        id: fileDialog
        FileDialog {
            title: picker.title
            fileMode: FileDialog.OpenFile
            nameFilters: picker.nameFilters
            acceptLabel: picker.acceptLabel
            onAccepted: picker.finish(selectedFile)
            onRejected: picker.pending = null
        }
    }
    Component {
        id: folderDialog
        FolderDialog {
            title: picker.title
            acceptLabel: picker.acceptLabel
            onAccepted: picker.finish(selectedFolder)
            onRejected: picker.pending = null
        }
    }
}
