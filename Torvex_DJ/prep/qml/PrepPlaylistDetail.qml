import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TorvexDJ.Shell
import TorvexDJ.Prep

// The selected playlist: its header (name, the picker toggle or the smart
// caption, the export menu), the track picker while open, and its tracks in
// playlist order. Manual playlists take tracks from the picker, lose them by
// a row's remove button and are reordered by dragging a row; smart ones are
// read-only.
ColumnLayout {
    id: detail
    objectName: "playlists.detailView"
    property PrepModel model: null
    // The shown playlist as a row map of the playlist list (name, isSmart ...).
    property var playlist: null
    property string searchQuery: ""
    property bool showPicker: false
    readonly property bool smart: playlist !== null && playlist.isSmart
    readonly property var tracks: model !== null ? model.playlistTracks : null
    readonly property int trackCount: tracks !== null ? tracks.count : 0

    function togglePicker() {
        if (showPicker) {
            searchQuery = ""
            picks.clear()
            model.clearSearchResults()
        }
        showPicker = !showPicker
    }
    function search() {
        model.searchLibrary(searchQuery)
    }
    // A picker row's press.
    function pick(trackId) {
        picks.toggle(trackId)
    }
    function addPicked() {
        const ids = picks.ids
        picks.clear()
        model.addTracksToSelectedPlaylist(ids)
    }

    spacing: 8

    PrepTrackPicks {
        id: picks
    }

    RowLayout {
        objectName: "playlists.detailHeader"
        Layout.fillWidth: true
        Text {
            objectName: "playlists.detailName"
            text: detail.playlist !== null ? detail.playlist.name : ""
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: Theme.text
            font.pixelSize: 12
            font.bold: true
        }
        Text {
            objectName: "playlists.smartCaption"
            visible: detail.smart
            text: "smart playlist \u2014 rule-driven, read-only"
            color: Theme.accentB
            font.pixelSize: 10
        }
        PlainButton {
            objectName: "playlists.pickerToggle"
            visible: !detail.smart
            text: detail.showPicker ? "Done Adding" : "Add Tracks\u2026"
            symbol: detail.showPicker ? "checkmark" : "plus"
            tint: Theme.accent
            size: 11
            weight: Font.Bold
            onClicked: detail.togglePicker()
        }
        Item {
            Layout.fillWidth: true
        }
        PrepExportMenu {
            tracks: detail.tracks
            name: detail.playlist !== null ? detail.playlist.name : ""
            model: detail.model
            onError: message => detail.model.showError(message)
        }
    }

    Rectangle {
        objectName: "playlists.picker"
        visible: detail.showPicker && !detail.smart
        Layout.fillWidth: true
        implicitHeight: pickerColumn.implicitHeight + 16
        radius: 8
        color: Qt.rgba(Theme.panelHi.r, Theme.panelHi.g, Theme.panelHi.b, 0.5)

        ColumnLayout {
            id: pickerColumn
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 8
            spacing: 6

            RowLayout {
                Layout.fillWidth: true
                spacing: 6
                SymbolIcon {
                    implicitWidth: 10
                    implicitHeight: 10
                    name: "magnifyingglass"
                    color: Theme.textDim
                }
                TextField {
                    objectName: "playlists.search"
                    Layout.fillWidth: true
                    text: detail.searchQuery
                    onTextEdited: detail.searchQuery = text
                    placeholderText: "Search library to add\u2026"
                    placeholderTextColor: Theme.textDim
                    color: Theme.text
                    font.pixelSize: 11
                    padding: 2
                    background: Item {}
                    onAccepted: detail.search()
                }
                PlainButton {
                    objectName: "playlists.searchButton"
                    text: "Search"
                    tint: Theme.accent
                    size: 11
                    weight: Font.DemiBold
                    onClicked: detail.search()
                }
                PlainButton {
                    objectName: "playlists.add"
                    text: PrepPlaylistTexts.addTitle(picks.count)
                    tint: Theme.good
                    size: 11
                    weight: Font.Bold
                    enabled: picks.count > 0
                    opacity: !enabled ? 0.45 : pressed ? 0.6 : 1
                    onClicked: detail.addPicked()
                }
            }

            ListView {
                id: results
                objectName: "playlists.results"
                visible: detail.model !== null && detail.model.searchResults.count > 0
                Layout.fillWidth: true
                Layout.preferredHeight: Math.min(contentHeight, 140)
                clip: true
                spacing: 2
                boundsBehavior: Flickable.StopAtBounds
                model: detail.model !== null ? detail.model.searchResults : null
                ScrollBar.vertical: ScrollBar {
                    policy: ScrollBar.AsNeeded
                }
                delegate: AbstractButton {
                    id: result
                    required property var trackId
                    required property string title
                    required property string artist
                    required property string durationLabel
                    readonly property bool picked: picks.count >= 0 && picks.contains(trackId)
                    readonly property bool inPlaylist: detail.tracks !== null
                                                       && picks.listHolds(detail.tracks, trackId)
                    objectName: "playlists.result" + trackId
                    width: results.width
                    implicitHeight: resultLine.implicitHeight + 6
                    enabled: !inPlaylist
                    opacity: inPlaylist ? 0.5 : 1
                    onClicked: detail.pick(trackId)
                    contentItem: Item {
                        RowLayout {
                            id: resultLine
                            anchors.fill: parent
                            anchors.leftMargin: 6
                            anchors.rightMargin: 6
                            spacing: 8
                            SymbolIcon {
                                implicitWidth: 11
                                implicitHeight: 11
                                name: result.picked ? "checkmark.square.fill" : "square"
                                color: result.picked ? Theme.good : Theme.textDim
                            }
                            Text {
                                text: result.title
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                color: Theme.text
                                font.pixelSize: 11
                            }
                            Text {
                                text: result.artist
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                color: Theme.textDim
                                font.pixelSize: 10
                            }
                            Text {
                                objectName: result.objectName + ".inPlaylist"
                                visible: result.inPlaylist
                                text: "in playlist"
                                color: Theme.accentB
                                font.pixelSize: 9
                            }
                            Item {
                                Layout.fillWidth: true
                            }
                            Text {
                                text: result.durationLabel
                                color: Theme.textDim
                                font.pixelSize: 10
                                font.family: "DejaVu Sans Mono"
                            }
                        }
                    }
                }
            }
            Text {
                objectName: "playlists.resultsHint"
                visible: !results.visible
                text: PrepPlaylistTexts.noResultsText(detail.searchQuery)
                color: Theme.textDim
                font.pixelSize: 10
            }
        }
    }

    ListView {
        id: trackList
        objectName: "playlists.tracks"
        visible: detail.trackCount > 0
        Layout.fillWidth: true
        Layout.fillHeight: true
        clip: true
        spacing: 4
        // Rows move by dragging them, so the list itself scrolls by the
        // wheel and its bar only (a press-drag would be taken by both).
        interactive: false
        boundsBehavior: Flickable.StopAtBounds
        model: detail.tracks
        ScrollBar.vertical: ScrollBar {
            policy: ScrollBar.AsNeeded
        }
        WheelHandler {
            onWheel: event => {
                const top = Math.max(0, trackList.contentHeight - trackList.height)
                trackList.contentY = Math.max(0, Math.min(top, trackList.contentY - event.angleDelta.y / 2))
            }
        }

        delegate: Item {
            id: slot
            required property int index
            required property var trackId
            required property string title
            required property string artist
            required property string durationLabel
            readonly property real pitch: height + trackList.spacing

            objectName: "playlists.track" + index
            width: trackList.width
            height: rowFace.implicitHeight
            z: handle.active ? 2 : 0

            // Where the dragged row would land, in the list before the move:
            // before the row under its centre, or after it when moving down.
            function destination() {
                const centre = slot.y + rowFace.y + slot.height / 2
                const over = Math.max(0, Math.min(detail.trackCount - 1, Math.floor(centre / slot.pitch)))
                return over > slot.index ? over + 1 : over
            }

            Rectangle {
                id: rowFace
                width: slot.width
                implicitHeight: trackLine.implicitHeight + 10
                height: implicitHeight
                radius: 6
                color: Qt.rgba(Theme.panelHi.r, Theme.panelHi.g, Theme.panelHi.b, handle.active ? 1 : 0.6)

                RowLayout {
                    id: trackLine
                    anchors.fill: parent
                    anchors.leftMargin: 8
                    anchors.rightMargin: 8
                    spacing: 8
                    SymbolIcon {
                        objectName: slot.objectName + ".handle"
                        visible: !detail.smart
                        implicitWidth: 9
                        implicitHeight: 9
                        name: "line.3.horizontal"
                        color: Theme.textDim
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 1
                        Text {
                            Layout.fillWidth: true
                            text: slot.title
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            color: Theme.text
                            font.pixelSize: 11
                            font.weight: Font.DemiBold
                        }
                        Text {
                            Layout.fillWidth: true
                            text: slot.artist
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            color: Theme.textDim
                            font.pixelSize: 10
                        }
                    }
                    Text {
                        text: slot.durationLabel
                        color: Theme.textDim
                        font.pixelSize: 10
                        font.family: "DejaVu Sans Mono"
                    }
                    PlainButton {
                        objectName: slot.objectName + ".remove"
                        visible: !detail.smart
                        symbol: "minus.circle"
                        size: 12
                        tint: Theme.textDim
                        onClicked: {
                            if (detail.model.selectedPlaylistId !== null)
                                detail.model.removeTrackFromSelectedPlaylist(slot.trackId)
                        }
                    }
                }

                DragHandler {
                    id: handle
                    enabled: !detail.smart
                    xAxis.enabled: false
                    onActiveChanged: {
                        if (active)
                            return
                        const to = slot.destination()
                        rowFace.y = 0
                        if (to !== slot.index && to !== slot.index + 1)
                            detail.model.movePlaylistTracks([slot.index], to)
                    }
                }
            }
        }
    }

    Text {
        objectName: "playlists.emptyText"
        visible: detail.trackCount === 0
        Layout.fillWidth: true
        Layout.minimumHeight: 80
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.Wrap
        text: PrepPlaylistTexts.emptyListText(detail.smart)
        color: Theme.textDim
        font.pixelSize: 11
    }
    Item {
        visible: detail.trackCount === 0
        Layout.fillHeight: true
    }
}
