import QtQuick
import QtQuick.Dialogs

// The open panel for one audio file. pick(done) shows it and calls done(url)
// when a file was chosen; a cancelled panel calls nothing. Tests put their
// own object with a pick(done) function in its place.
Item {
    id: picker
    property var pending: null
    property string title: "Load Track File"
    property var nameFilters: ["Audio files (*.mp3 *.wav *.m4a *.aac *.mp4 *.flac *.ogg *.opus *.aif *.aiff)",
                               "All files (*)"]

    function pick(done) {
        pending = done
        loader.active = true
        loader.item.open()
    }

    Loader {
        id: loader
        active: false
        sourceComponent: FileDialog {
            title: picker.title
            fileMode: FileDialog.OpenFile
            nameFilters: picker.nameFilters
            onAccepted: {
                const done = picker.pending
                picker.pending = null
                if (done && selectedFile.toString() !== "")
                    done(selectedFile)
            }
            onRejected: picker.pending = null
        }
    }
}
