import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TorvexDJ.Shell
import TorvexDJ.Library

// The library panel: a sidebar with All Tracks, the crates and the tags; a
// header with the search, the add-music menu, the file opener and the
// status texts; and the track table, or the empty state for an empty
// library. Each instance owns its own sidebar and import models; searches
// and deck loads go through the application model. Files and folders
// dropped on the table or the empty state are imported (the header and the
// sidebar take none); tracks load by double-click or by their chips, and
// drag onto decks and manual crates.
Item {
    id: view
    objectName: "library"
    // The open panels: anything with pick(done) that calls done(url) once
    // something was chosen (tests and the view tool put their own).
    property var filePicker: defaultFilePicker
    property var folderPicker: defaultFolderPicker
    // The selected row's track identity (its id, -1 without one); single selection.
    property var selection: undefined

    readonly property bool filterAll: sidebar.filterKind === "all"
    readonly property var visibleTracks: filterAll ? Library.tracks : sidebar.filteredTracks
    readonly property bool libraryIsEmpty: Library.tracks.count === 0 && filterAll
                                           && Library.query.replace(/^[ \t]+|[ \t]+$/g, "") === ""

    implicitWidth: 900
    implicitHeight: 320

    LibrarySidebarModel { id: sidebar }
    LibraryImportModel {
        id: importer
        preferences: Prefs
        // After a followed job: the whole library again, unfiltered.
        onLibraryChanged: {
            Library.query = ""
            Library.search()
            sidebar.showAll()
            sidebar.refresh()
        }
    }

    FilePicker { id: defaultFilePicker }
    FilePicker {
        id: defaultFolderPicker
        folders: true
        title: "Choose the folders that hold your music"
        acceptLabel: "Add"
    }

    function appear() {
        sidebar.refresh()
        importer.appeared()
        Library.search()
    }
    Component.onCompleted: if (visible) appear()
    onVisibleChanged: if (visible) appear()

    // Crate and tag counts and the filtered list follow imports and edits
    // made elsewhere.
    Connections {
        target: Library.tracks
        function onCountChanged() {
            if (!view.filterAll)
                sidebar.refresh()
        }
    }
    // A row a deck's analysis filled shows its tempo and key in a crate's or
    // tag's list too.
    Connections {
        target: Library
        function onTrackUpdated() {
            if (!view.filterAll)
                sidebar.reloadFilter()
        }
    }

    function runSearch() {
        sidebar.showAll()
        Library.search()
    }
    function addMusicFolders() {
        folderPicker.pick(function (url) { importer.addFolders([url]) })
    }
    function openFile() {
        filePicker.pick(function (url) {
            const side = Library.firstIdleSide()
            if (side === "")
                Library.flashAllDecksPlayingHint()
            else
                Library.loadFile(url, side)
        })
    }
    function select(identity) { selection = identity }
    function openSelected() {
        if (selection === undefined)
            return
        const row = visibleTracks.rowOfId(selection)
        if (row < 0)
            return
        const side = Library.firstIdleSide()
        if (side === "")
            Library.flashAllDecksPlayingHint()
        else
            Library.loadListed(visibleTracks, row, side)
    }
    function loadRow(row, side) { Library.loadListed(visibleTracks, row, side) }

    Rectangle {
        anchors.fill: parent
        radius: 10
        color: Theme.panel
        border.width: 1
        border.color: Theme.stroke
    }

    RowLayout {
        anchors.fill: parent
        anchors.margins: 1
        spacing: 0

        // ---- sidebar ----
        Item {
            id: sidebarColumn
            objectName: "library.sidebar"
            Layout.preferredWidth: 190
            Layout.fillHeight: true

            SidebarRow {
                id: allTracks
                objectName: "library.allTracks"
                x: 6
                y: 10
                width: parent.width - 12
                symbol: "music.note.list"
                text: "All Tracks"
                count: Library.tracks.count
                selected: view.filterAll
                onActivated: sidebar.showAll()
            }
            ScrollView {
                x: 6
                y: allTracks.y + allTracks.height + 6
                width: parent.width - 12
                height: parent.height - y - 10
                clip: true
                contentWidth: availableWidth
                ScrollBar.vertical.policy: ScrollBar.AsNeeded

                Column {
                    width: parent.width
                    spacing: 2

                    Text {
                        visible: sidebar.crates.count > 0
                        topPadding: 6
                        leftPadding: 8
                        text: "CRATES"
                        color: Theme.textDim
                        font.pixelSize: 9
                        font.weight: Font.ExtraBold
                    }
                    Repeater {
                        model: sidebar.crates
                        delegate: SidebarRow {
                            id: crateRow
                            required property var crateId
                            required property string name
                            required property bool isSmart
                            required property var trackCount
                            required property var depth
                            required property var colorLabel
                            objectName: "library.crate" + crateId
                            width: parent ? parent.width : 0
                            symbol: isSmart ? "gearshape" : "shippingbox"
                            text: name
                            count: trackCount
                            selected: sidebar.filterKind === "crate" && sidebar.filterCrateId === crateId
                            dotColor: ColorLabelPalette.color(colorLabel)
                            indent: depth
                            onActivated: sidebar.showCrate(crateId)

                            // Tracks dragged from the table (their ids as text);
                            // a smart crate takes none, and files are not tracks.
                            DropArea {
                                anchors.fill: parent
                                onEntered: (drag) => { drag.accepted = !crateRow.isSmart && !drag.hasUrls && drag.hasText }
                                onDropped: (drop) => {
                                    if (!drop.hasUrls && drop.hasText && sidebar.dropTexts([drop.text], crateRow.crateId))
                                        drop.accept(Qt.CopyAction)
                                    else
                                        drop.accepted = false
                                }
                            }
                        }
                    }
                    Text {
                        visible: sidebar.tags.count > 0
                        topPadding: 8
                        leftPadding: 8
                        text: "TAGS"
                        color: Theme.textDim
                        font.pixelSize: 9
                        font.weight: Font.ExtraBold
                    }
                    Repeater {
                        model: sidebar.tags
                        delegate: SidebarRow {
                            required property var tagId
                            required property string name
                            required property var trackCount
                            required property var colorLabel
                            objectName: "library.tag" + tagId
                            width: parent ? parent.width : 0
                            symbol: "tag"
                            text: name
                            count: trackCount
                            selected: sidebar.filterKind === "tag" && sidebar.filterTag === name
                            dotColor: ColorLabelPalette.color(colorLabel)
                            onActivated: sidebar.showTag(name)
                        }
                    }
                }
            }
        }

        Rectangle {
            Layout.preferredWidth: 1
            Layout.fillHeight: true
            color: Theme.stroke
        }

        // ---- main column ----
        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            RowLayout {
                id: header
                objectName: "library.header"
                Layout.fillWidth: true
                Layout.margins: 10
                spacing: 8

                SymbolIcon {
                    Layout.preferredWidth: 12
                    Layout.preferredHeight: 12
                    name: "magnifyingglass"
                    color: Theme.textDim
                }
                TextField {
                    id: searchField
                    objectName: "library.searchField"
                    Layout.fillWidth: true
                    Layout.minimumWidth: 120
                    placeholderText: "Search library\u2026"
                    placeholderTextColor: Theme.textDim
                    color: Theme.text
                    background: null
                    padding: 2
                    font.pixelSize: 12
                    text: Library.query
                    onTextEdited: Library.query = text
                    onAccepted: view.runSearch()
                }
                PlainButton {
                    objectName: "library.search"
                    text: "Search"
                    tint: Theme.accent
                    size: 11
                    onClicked: view.runSearch()
                }
                PopoutButton {
                    objectName: "library.popout"
                    help: "Pop out library (Ctrl+Alt+B)"
                    onClicked: {
                        Popouts.libraryOpen = true
                        Windows.open("panel.library")
                    }
                }
                Rectangle {
                    Layout.preferredWidth: 1
                    Layout.preferredHeight: 16
                    color: Theme.stroke
                }
                PlainButton {
                    id: addMusic
                    objectName: "library.addMusic"
                    text: "Add Music\u2026"
                    symbol: "plus.circle"
                    tint: Theme.accent
                    enabled: !importer.jobActive
                    onClicked: addMenu.popup(addMusic, 0, addMusic.height)
                    Menu {
                        id: addMenu
                        MenuItem {
                            objectName: "library.addFolder"
                            text: "Add Folder\u2026"
                            icon.source: "qrc:/qt/qml/TorvexDJ/Shell/icons/folder.badge.plus.svg"
                            icon.color: Theme.text
                            onTriggered: view.addMusicFolders()
                        }
                        MenuItem {
                            objectName: "library.addMusicStudio"
                            text: "Torvex's Music Studio Library"
                            icon.source: "qrc:/qt/qml/TorvexDJ/Shell/icons/music.note.house.svg"
                            icon.color: Theme.text
                            onTriggered: importer.importMusicStudioLibrary()
                        }
                    }
                }
                PlainButton {
                    objectName: "library.openFile"
                    text: "Open File\u2026"
                    symbol: "folder"
                    tint: Theme.textDim
                    onClicked: view.openFile()
                }
                Text {
                    objectName: "library.loadHint"
                    readonly property bool shown: Library.loadHint !== ""
                    visible: opacity > 0
                    opacity: shown ? 1 : 0
                    Behavior on opacity { NumberAnimation { duration: 150; easing.type: Easing.InOutQuad } }
                    Layout.maximumWidth: 260
                    text: Library.loadHint
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    color: Theme.warn
                    font.pixelSize: 11
                    font.weight: Font.DemiBold
                }
                Spinner {
                    visible: importer.jobActive
                    Layout.preferredWidth: 12
                    Layout.preferredHeight: 12
                }
                Text {
                    objectName: "library.jobStatus"
                    visible: importer.jobActive
                    text: importer.jobStatusText
                    color: Theme.accent
                    font.pixelSize: 11
                    font.family: "DejaVu Sans Mono"
                }
                Text {
                    id: messageText
                    objectName: "library.message"
                    readonly property string tooltip: importer.message
                    visible: !importer.jobActive && importer.hasMessage
                    Layout.maximumWidth: 320
                    text: importer.message
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                    color: Theme.textDim
                    font.pixelSize: 11
                    HoverHandler { id: messageHover }
                    ToolTip.visible: messageHover.hovered && messageText.truncated
                    ToolTip.delay: 600
                    ToolTip.text: importer.message
                }
                Text {
                    objectName: "library.count"
                    text: view.visibleTracks.count + " tracks"
                    color: Theme.textDim
                    font.pixelSize: 11
                }
            }

            Item {
                Layout.fillWidth: true
                Layout.fillHeight: true

                LibraryEmptyState {
                    anchors.fill: parent
                    visible: view.libraryIsEmpty
                    importer: importer
                    onAddFolder: view.addMusicFolders()
                }
                TrackTable {
                    anchors.fill: parent
                    visible: !view.libraryIsEmpty
                    panel: view
                    tracks: view.visibleTracks
                    importer: importer
                }
            }
        }
    }
}
