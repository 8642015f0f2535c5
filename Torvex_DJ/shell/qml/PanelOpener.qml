import QtQuick
import QtQuick.Controls
import TorvexDJ.Shell

// Opens one of Qt Quick's file or folder panels, and says so in the window
// when it cannot: Qt builds its panels, when one first opens, from QML files
// of its own that import two modules the views do not, the panels' own and
// the folder list (Qt.labs.folderlistmodel, a package of its own). A panel
// that does not load stays shut with its error on standard error only, and
// Qt 6.4's file panel then reads its missing implementation and crashes the
// program: the two imports are tried here first, and a panel that would not
// load is not opened. open(dialog, what) returns whether the panel is up;
// `what` names it in the note ("file panel", "folder panel", "save panel").
Item {
    id: opener

    function panelsLoad() {
        try {
            Qt.createQmlObject("import QtQml\nimport QtQuick.Dialogs.quickimpl\nimport Qt.labs.folderlistmodel\nQtObject {}",
                               opener, "PanelImports").destroy()
            return true
        } catch (error) {
            console.warn("Qt Quick's file panels cannot load: " + error.qmlErrors.map(e => e.message).join("; "))
            return false
        }
    }

    // A folder panel's Open chooses the folder the panel shows while none in
    // its list is selected: Qt Quick's panel selects the first folder of a
    // list, and with none to select (a folder of files only) it keeps Open
    // off, so the folder could not be chosen at all. Called whenever the
    // panel's shown or selected folder changes.
    function selectShownFolder(dialog) {
        if (dialog.selectedFolder.toString() === "" && dialog.currentFolder.toString() !== "")
            dialog.selectedFolder = dialog.currentFolder
    }

    function open(dialog, what) {
        if (dialog !== null && opener.panelsLoad()) {
            dialog.open()
            if (dialog.visible)
                return true
        }
        console.warn("Failed to open the " + what + ": Qt Quick's dialog did not load")
        // The overlay of the window the picker is in now (a picker may be
        // made before it is put into a window).
        note.parent = opener.Overlay.overlay
        note.what = what
        note.open()
        return false
    }

    Popup {
        id: note
        objectName: "panelFailure"
        property string what
        x: parent === null ? 0 : Math.round((parent.width - width) / 2)
        y: 16
        width: 360
        padding: 12
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        onOpened: hide.restart()

        Timer {
            id: hide
            interval: 8000
            onTriggered: note.close()
        }
        background: Rectangle {
            color: Theme.panel
            radius: 8
            border.width: 1
            border.color: Theme.warn
        }
        contentItem: Column {
            spacing: 4
            Label {
                objectName: "panelFailure.title"
                width: parent.width
                text: "Failed to open the " + note.what
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Theme.text
                font.bold: true
            }
            Label {
                objectName: "panelFailure.text"
                width: parent.width
                text: "Qt Quick's dialog could not be loaded; its error is on standard error."
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Theme.textDim
            }
        }
    }
}
