import QtQuick
import QtQuick.Controls
import TorvexDJ.Shell
import TorvexDJ.Library

// The panel's content for an empty library: the running job's progress, or
// the way in (add a folder, adopt the earlier product's library, drop a
// folder) with the import model's message. It takes dropped files and
// folders over its whole area.
Item {
    id: empty
    objectName: "library.emptyState"
    property var importer
    signal addFolder()

    DropArea {
        anchors.fill: parent
        onEntered: (drag) => { drag.accepted = drag.hasUrls }
        onDropped: (drop) => {
            if (drop.hasUrls && empty.importer.handleDrop(drop.urls))
                drop.accept(Qt.CopyAction)
            else
                drop.accepted = false
        }
    }

    Column {
        anchors.centerIn: parent
        width: Math.min(parent.width, 460)
        spacing: 10

        // While a job runs.
        Spinner {
            visible: empty.importer.jobActive
            anchors.horizontalCenter: parent.horizontalCenter
            width: 24
            height: 24
        }
        Text {
            objectName: "library.emptyState.jobStatus"
            visible: empty.importer.jobActive
            anchors.horizontalCenter: parent.horizontalCenter
            text: empty.importer.jobStatusText
            color: Theme.accent
            font.pixelSize: 12
            font.family: "DejaVu Sans Mono"
        }
        Text {
            objectName: "library.emptyState.current"
            visible: empty.importer.jobActive && empty.importer.jobCurrent !== ""
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: empty.importer.jobCurrent
            elide: Text.ElideMiddle
            maximumLineCount: 1
            color: Theme.textDim
            font.pixelSize: 10
        }

        // Otherwise.
        SymbolIcon {
            visible: !empty.importer.jobActive
            anchors.horizontalCenter: parent.horizontalCenter
            width: 30
            height: 30
            name: "music.note.list"
            color: Theme.textDim
        }
        Text {
            objectName: "library.emptyState.title"
            visible: !empty.importer.jobActive
            anchors.horizontalCenter: parent.horizontalCenter
            text: "No music yet \u2014 add your music folder to get started"
            color: Theme.text
            font.pixelSize: 13
            font.weight: Font.DemiBold
        }
        PlainButton {
            objectName: "library.addMusicFolder"
            visible: !empty.importer.jobActive
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Add Music Folder\u2026"
            symbol: "folder.badge.plus"
            size: 12
            weight: Font.Bold
            padX: 14
            implicitHeight: 30
            fill: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.16)
            fillRadius: 7
            tint: Theme.accent
            onClicked: empty.addFolder()
        }
        PlainButton {
            objectName: "library.importMusicStudio"
            visible: !empty.importer.jobActive
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Import Torvex's Music Studio Library"
            symbol: "music.note.house"
            size: 11
            weight: Font.DemiBold
            tint: Theme.accentB
            onClicked: empty.importer.importMusicStudioLibrary()
        }
        Text {
            visible: !empty.importer.jobActive
            anchors.horizontalCenter: parent.horizontalCenter
            text: "\u2026or drop a folder here"
            color: Theme.textDim
            font.pixelSize: 11
        }
        Text {
            objectName: "library.emptyState.message"
            visible: !empty.importer.jobActive && empty.importer.hasMessage
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(implicitWidth, 420)
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: empty.importer.message
            color: Theme.warn
            font.pixelSize: 11
        }
    }
}
