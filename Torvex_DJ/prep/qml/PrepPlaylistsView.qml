import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TorvexDJ.Shell
import TorvexDJ.Prep

// The playlists section: the list of playlists with the creation field on
// the left, the selected playlist's detail (or a hint) on the right. Manual
// playlists are renamed and deleted from their row's context menu; smart
// ones have none.
Rectangle {
    id: view
    objectName: "playlists"
    property PrepModel model: null
    property string newPlaylistName: ""
    // The playlist (a row's map) the rename alert and the delete
    // confirmation are open for.
    property var renameTarget: null
    property string renameText: ""
    property var deleteTarget: null

    // The listed playlist the model has selected, as a map; null without one.
    readonly property var selectedPlaylist: {
        if (model === null || model.selectedPlaylistId === null || model.selectedPlaylistId === undefined)
            return null
        const list = model.playlists
        for (let i = 0; i < list.count; ++i) {
            const p = list.get(i)
            if (p.playlistId === model.selectedPlaylistId)
                return p
        }
        return null
    }

    function create() {
        view.model.createPlaylist(view.newPlaylistName)
        view.newPlaylistName = ""
    }

    onRenameTargetChanged: {
        if (renameTarget === null)
            return
        renameAlert.fieldText = renameText
        renameAlert.open()
    }
    onDeleteTargetChanged: if (deleteTarget !== null) deleteAlert.open()

    color: Theme.panel
    radius: 10
    border.width: 1
    border.color: Theme.stroke

    RowLayout {
        anchors.fill: parent
        anchors.margins: 12
        spacing: 10

        ColumnLayout {
            objectName: "playlists.list"
            Layout.preferredWidth: 230
            Layout.maximumWidth: 230
            Layout.minimumWidth: 230
            Layout.fillHeight: true
            Layout.alignment: Qt.AlignTop
            spacing: 8

            Text {
                text: "Playlists"
                color: Theme.text
                font.pixelSize: 12
                font.bold: true
            }

            ListView {
                id: rows
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                spacing: 3
                boundsBehavior: Flickable.StopAtBounds
                model: view.model !== null ? view.model.playlists : null
                ScrollBar.vertical: ScrollBar {
                    policy: ScrollBar.AsNeeded
                }
                delegate: AbstractButton {
                    id: row
                    required property int index
                    required property var playlistId
                    required property string name
                    required property bool isSmart
                    required property var trackCount
                    property alias menu: rowMenu
                    readonly property bool selected: view.model !== null
                                                     && view.model.selectedPlaylistId === playlistId

                    objectName: "playlists.row" + playlistId
                    width: rows.width
                    implicitHeight: rowLine.implicitHeight + 12
                    onClicked: view.model.selectPlaylist(playlistId)

                    background: Rectangle {
                        radius: 6
                        color: row.selected ? Theme.panelHi : "transparent"
                    }
                    contentItem: Item {
                        RowLayout {
                            id: rowLine
                            anchors.fill: parent
                            anchors.leftMargin: 8
                            anchors.rightMargin: 8
                            spacing: 6
                            SymbolIcon {
                                implicitWidth: 10
                                implicitHeight: 10
                                name: row.isSmart ? "gearshape" : "music.note.list"
                                color: row.selected ? Theme.accent : Theme.textDim
                            }
                            Text {
                                objectName: row.objectName + ".name"
                                text: row.name
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                color: Theme.text
                                font.pixelSize: 11
                                font.bold: row.selected
                            }
                            Rectangle {
                                objectName: row.objectName + ".smart"
                                visible: row.isSmart
                                implicitWidth: smartText.implicitWidth + 8
                                implicitHeight: smartText.implicitHeight + 2
                                radius: height / 2
                                color: Qt.rgba(Theme.accentB.r, Theme.accentB.g, Theme.accentB.b, 0.2)
                                Text {
                                    id: smartText
                                    anchors.centerIn: parent
                                    text: "SMART"
                                    color: Theme.accentB
                                    font.pixelSize: 8
                                    font.weight: Font.Black
                                }
                            }
                            Item {
                                Layout.fillWidth: true
                            }
                            Text {
                                objectName: row.objectName + ".count"
                                text: String(row.trackCount)
                                color: Theme.textDim
                                font.pixelSize: 10
                                font.family: "DejaVu Sans Mono"
                            }
                        }
                    }

                    // Smart playlists are read-only here: no menu at all.
                    TapHandler {
                        acceptedButtons: Qt.RightButton
                        enabled: !row.isSmart
                        onTapped: rowMenu.popup()
                    }
                    Menu {
                        id: rowMenu
                        objectName: row.objectName + ".menu"
                        MenuItem {
                            objectName: row.objectName + ".rename"
                            text: "Rename\u2026"
                            onTriggered: {
                                view.renameText = row.name
                                view.renameTarget = {"playlistId": row.playlistId, "name": row.name}
                            }
                        }
                        MenuItem {
                            objectName: row.objectName + ".delete"
                            text: "Delete\u2026"
                            palette.windowText: Theme.kill
                            onTriggered: view.deleteTarget = {"playlistId": row.playlistId, "name": row.name}
                        }
                    }
                }
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 6
                TextField {
                    id: nameField
                    objectName: "playlists.newName"
                    Layout.fillWidth: true
                    text: view.newPlaylistName
                    onTextEdited: view.newPlaylistName = text
                    placeholderText: "New playlist\u2026"
                    placeholderTextColor: Theme.textDim
                    color: Theme.text
                    font.pixelSize: 11
                    padding: 6
                    background: Rectangle {
                        radius: 6
                        color: Theme.panelHi
                    }
                    onAccepted: view.create()
                }
                PlainButton {
                    objectName: "playlists.create"
                    symbol: "plus.circle.fill"
                    size: 14
                    tint: Theme.accent
                    enabled: !PrepPlaylistTexts.isBlank(view.newPlaylistName)
                    onClicked: view.create()
                }
            }
        }

        Item {
            objectName: "playlists.detail"
            Layout.fillWidth: true
            Layout.fillHeight: true

            Loader {
                anchors.fill: parent
                active: view.selectedPlaylist !== null
                sourceComponent: PrepPlaylistDetail {
                    model: view.model
                    playlist: view.selectedPlaylist
                }
            }
            ColumnLayout {
                objectName: "playlists.hint"
                visible: view.selectedPlaylist === null
                anchors.centerIn: parent
                width: parent.width
                spacing: 6
                SymbolIcon {
                    Layout.alignment: Qt.AlignHCenter
                    implicitWidth: 24
                    implicitHeight: 24
                    name: "music.note.list"
                    color: Theme.textDim
                }
                Text {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: "Select a playlist \u2014 or create one \u2014 to see and arrange its tracks."
                    color: Theme.textDim
                    font.pixelSize: 11
                }
            }
        }
    }

    PrepAlert {
        id: renameAlert
        objectName: "playlists.renameAlert"
        title: "Rename Playlist"
        hasField: true
        placeholder: "Name"
        acceptText: "Rename"
        onAccepted: {
            if (view.renameTarget !== null)
                view.model.renamePlaylist(view.renameTarget.playlistId, fieldText)
        }
        onClosed: view.renameTarget = null
    }

    PrepAlert {
        id: deleteAlert
        objectName: "playlists.deleteAlert"
        title: PrepPlaylistTexts.deleteTitle(view.deleteTarget !== null ? view.deleteTarget.name : "")
        message: "Tracks stay in your library \u2014 only the playlist goes away."
        acceptText: "Delete Playlist"
        destructive: true
        onAccepted: {
            if (view.deleteTarget !== null)
                view.model.deletePlaylist(view.deleteTarget.playlistId)
        }
        onClosed: view.deleteTarget = null
    }
}
