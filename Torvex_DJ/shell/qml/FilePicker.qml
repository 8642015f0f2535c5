import QtQuick
import QtQuick.Dialogs
import TorvexDJ.Shell

// The open panel for one audio file, or with `folders` for one folder (Qt
// Quick's folder panel chooses a single folder per pass), or with `save` the
// save panel for one file, proposing `proposedName` in `folder` (any name
// and suffix may be chosen). pick(done) shows it and calls done(url) when
// something was chosen; a cancelled panel calls nothing. Tests put their
// own object with a pick(done) function in its place; while OpenPanels
// holds scripted answers (the view tool's --pick) the panel does not open
// and takes the next answer instead. A panel that cannot open says so in
// the window; the folder panel's Open with nothing selected chooses the
// folder it shows (PanelOpener).
Item {
    id: picker
    property var pending: null
    property bool folders: false
    property bool save: false
    property string proposedName
    property url folder
    property string title: folders ? "Choose Folder" : "Load Track File"
    property string acceptLabel: ""
    property var nameFilters: ["Audio files (*.mp3 *.wav *.m4a *.aac *.mp4 *.flac *.ogg *.opus *.aif *.aiff)",
                               "All files (*)"]

    function pick(done) {
        // OpenPanels is registered by the application; a harness without it
        // has the real panels.
        if (typeof OpenPanels !== "undefined" && OpenPanels.scripted) {
            const url = OpenPanels.answer(title, save ? proposedName : "")
            if (done && url.toString() !== "")
                done(url)
            return
        }
        pending = done
        loader.active = true
        const dialog = loader.item
        if (save) {
            dialog.currentFolder = picker.folder
            dialog.selectedFile = picker.folder.toString().replace(/\/$/, "") + "/" + encodeURIComponent(proposedName)
        }
        if (!opener.open(dialog, folders ? "folder panel" : save ? "save panel" : "file panel"))
            pending = null
    }

    function finish(url) {
        const done = pending
        pending = null
        if (done && url.toString() !== "")
            done(url)
    }

    PanelOpener {
        id: opener
    }
    Loader {
        id: loader
        active: false
        sourceComponent: picker.folders ? folderDialog : picker.save ? saveDialog : fileDialog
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
        id: saveDialog
        FileDialog {
            title: picker.title
            fileMode: FileDialog.SaveFile
            acceptLabel: picker.acceptLabel
            onAccepted: picker.finish(selectedFile)
            onRejected: picker.pending = null
        }
    }
    Component {
        id: folderDialog
        FolderDialog {
            id: folderPanel
            title: picker.title
            acceptLabel: picker.acceptLabel
            onCurrentFolderChanged: opener.selectShownFolder(folderPanel)
            onSelectedFolderChanged: opener.selectShownFolder(folderPanel)
            onVisibleChanged: opener.selectShownFolder(folderPanel)
            onAccepted: picker.finish(selectedFolder)
            onRejected: picker.pending = null
        }
    }
}
