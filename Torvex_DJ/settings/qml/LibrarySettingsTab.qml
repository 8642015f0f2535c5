import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TorvexDJ.Shell
import TorvexDJ.Settings

// The music folders ("library.folders", a JSON array of paths) and the
// stems-after-import switch ("library.separateOnImport"); preferences only.
Item {
    id: tab
    readonly property string stored: Prefs.revision >= 0 ? Prefs.stringValue("library.folders", "[]") : "[]"
    readonly property var folders: LibraryFolders.decode(stored)
    readonly property bool separateOnImport: Prefs.revision >= 0 && Prefs.boolValue("library.separateOnImport", false)
    property alias folderPicker: picker

    function addFolder() {
        picker.pick((url) => Prefs.setValue("library.folders", LibraryFolders.addUrls(tab.stored, [url])))
    }

    implicitWidth: 620
    implicitHeight: column.implicitHeight + 32

    FolderPicker {
        id: picker
        title: "Add Folder"
        acceptLabel: "Add"
    }

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 16
        spacing: 10

        SettingsSection {
            title: "Music Folders"
            NoteLabel {
                objectName: "library.empty"
                visible: tab.folders.length === 0
                Layout.topMargin: 6
                Layout.bottomMargin: 6
                text: "No folders yet \u2014 add the folders your music lives in."
            }
            ColumnLayout {
                visible: tab.folders.length > 0
                Layout.fillWidth: true
                spacing: 2
                Repeater {
                    model: tab.folders
                    RowLayout {
                        required property string modelData
                        required property int index
                        Layout.fillWidth: true
                        Layout.topMargin: 3
                        Layout.bottomMargin: 3
                        spacing: 8
                        SymbolIcon {
                            Layout.preferredWidth: 11
                            Layout.preferredHeight: 11
                            name: "folder.fill"
                            color: Theme.accent
                        }
                        Label {
                            objectName: "library.row" + index + ".path"
                            Layout.fillWidth: true
                            text: modelData
                            color: Theme.text
                            font.family: "DejaVu Sans Mono"
                            font.pixelSize: 11
                            elide: Text.ElideMiddle
                        }
                        AbstractButton {
                            objectName: "library.row" + index + ".remove"
                            implicitWidth: 14
                            implicitHeight: 14
                            hoverEnabled: true
                            property string tooltip: "Remove folder"
                            ToolTip.text: tooltip
                            ToolTip.visible: hovered
                            ToolTip.delay: 600
                            contentItem: SymbolIcon {
                                name: "minus.circle.fill"
                                color: Theme.textDim
                            }
                            onClicked: Prefs.setValue("library.folders", LibraryFolders.remove(tab.stored, modelData))
                        }
                    }
                }
            }
            RowLayout {
                Button {
                    objectName: "library.add"
                    text: "Add Folder\u2026"
                    onClicked: tab.addFolder()
                }
                Item { Layout.fillWidth: true }
            }
            NoteLabel {
                text: "Imported and analyzed in the Prep tab."
            }
        }

        SettingsSection {
            title: "Stems"
            SettingsToggle {
                objectName: "library.separate"
                text: "Separate stems after import"
                checked: tab.separateOnImport
                onToggled: Prefs.setValue("library.separateOnImport", checked)
            }
            NoteLabel {
                text: "Splits each imported track into vocals, drums, bass and other \u2014 powering the per-stem deck faders and MC Torvex's stem-swap transitions. Separation runs on the GPU in the background."
            }
        }
    }
}
