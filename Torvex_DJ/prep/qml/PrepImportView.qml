import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TorvexDJ.Shell
import TorvexDJ.Prep

// The "Import" section: the library folders (the model's list, shared with
// the settings window through "library.folders") and the import job that
// scans them. Its progress and result show in the job panel above.
Rectangle {
    id: importView
    property PrepModel model: null
    // The open panel: anything with pick(done) that calls done(url) once a
    // folder was chosen (tests and the view tool put their own). Qt Quick's
    // folder panel chooses one folder per pass, so each "Add Folder…" adds
    // at most one; several passes keep the picking order.
    property var folderPicker: defaultFolderPicker

    readonly property var folders: model !== null ? model.folders : []
    readonly property bool canImport: model !== null && folders.length > 0 && model.activeJob === null

    color: Theme.panel
    radius: 10
    border.width: 1
    border.color: Theme.stroke

    PrepImportState {
        id: importer
        model: importView.model
    }

    FilePicker {
        id: defaultFolderPicker
        folders: true
        title: "Choose the folders that hold your music"
        acceptLabel: "Add"
    }

    // Shows the open panel; a chosen folder is appended unless listed.
    function addFolder() {
        folderPicker.pick(function (url) { importer.addPicked(url) })
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 12
        spacing: 10

        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            Text {
                text: "Library Folders"
                color: Theme.text
                font.pixelSize: 12
                font.bold: true
            }
            Item { Layout.fillWidth: true }
            PlainButton {
                objectName: "import.addFolder"
                text: "Add Folder…"
                symbol: "folder.badge.plus"
                weight: Font.DemiBold
                tint: Theme.accent
                onClicked: importView.addFolder()
            }
            PlainButton {
                objectName: "import.importNow"
                text: "Import Now"
                symbol: "square.and.arrow.down"
                weight: Font.Bold
                tint: Theme.accent
                fill: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.16)
                fillRadius: 6
                padX: 10
                implicitHeight: 26
                enabled: importView.canImport
                opacity: enabled ? (pressed ? 0.7 : 1) : 0.45
                onClicked: importView.model.startImport()
            }
        }

        ScrollView {
            objectName: "import.folders"
            visible: importView.folders.length > 0
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(folderColumn.implicitHeight, importView.height * 0.6)
            clip: true
            contentWidth: availableWidth
            ScrollBar.vertical.policy: ScrollBar.AsNeeded

            Column {
                id: folderColumn
                width: parent.width
                spacing: 4
                Repeater {
                    model: importView.folders
                    delegate: Rectangle {
                        id: folderRow
                        required property string modelData
                        required property int index
                        objectName: "import.folder" + index
                        width: folderColumn.width
                        implicitHeight: rowLayout.implicitHeight + 12
                        radius: 7
                        color: Theme.panelHi
                        RowLayout {
                            id: rowLayout
                            anchors.left: parent.left
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            anchors.leftMargin: 10
                            anchors.rightMargin: 10
                            spacing: 8
                            SymbolIcon {
                                Layout.preferredWidth: 11
                                Layout.preferredHeight: 11
                                name: "folder.fill"
                                color: Theme.accent
                            }
                            Text {
                                objectName: folderRow.objectName + ".path"
                                Layout.fillWidth: true
                                text: folderRow.modelData
                                textFormat: Text.PlainText
                                color: Theme.text
                                font.pixelSize: 11
                                font.family: "monospace"
                                elide: Text.ElideMiddle
                                maximumLineCount: 1
                            }
                            AbstractButton {
                                objectName: folderRow.objectName + ".remove"
                                implicitWidth: 16
                                implicitHeight: 16
                                opacity: pressed ? 0.6 : 1
                                onClicked: importView.model.removeFolder(folderRow.modelData)
                                background: Item {}
                                contentItem: SymbolIcon {
                                    name: "minus.circle"
                                    color: Theme.textDim
                                }
                            }
                        }
                    }
                }
            }
        }

        Column {
            objectName: "import.empty"
            visible: importView.folders.length === 0
            Layout.fillWidth: true
            Layout.minimumHeight: 120
            spacing: 6
            topPadding: 24
            SymbolIcon {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 24
                height: 24
                name: "folder.badge.questionmark"
                color: Theme.textDim
            }
            Text {
                objectName: "import.empty.text"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: "No library folders yet. Add the folders that hold your music — import scans them recursively for audio files."
                color: Theme.textDim
                font.pixelSize: 11
            }
        }

        Text {
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: "Folder choices are shared with Settings (library.folders). Files already in the library are skipped; per-file failures don't stop the run."
            color: Theme.textDim
            font.pixelSize: 10
        }

        Item { Layout.fillHeight: true }
    }
}
