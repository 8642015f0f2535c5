import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TorvexDJ.Shell
import TorvexDJ.Prep

// The duplicates section: the header with the group count and "Scan
// Library", then one card per pending group, or the empty state. The keeper
// each card's user clicked is held by `dupScreen`, so it survives reloads of
// the group list (which make every card anew).
Rectangle {
    id: view
    objectName: "duplicates"
    property PrepModel model: null
    readonly property int groupCount: model !== null ? model.duplicateGroups.count : 0

    color: Theme.panel
    radius: 10
    border.width: 1
    border.color: Theme.stroke

    PrepDuplicatesScreen {
        id: dupScreen
        model: view.model
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 12
        spacing: 10

        RowLayout {
            objectName: "duplicates.header"
            Layout.fillWidth: true
            spacing: 8
            Text {
                text: "Duplicates"
                color: Theme.text
                font.pixelSize: 12
                font.bold: true
            }
            Text {
                objectName: "duplicates.count"
                visible: dupScreen.groupCountText !== ""
                text: dupScreen.groupCountText
                color: Theme.textDim
                font.pixelSize: 11
            }
            Item {
                Layout.fillWidth: true
            }
            PlainButton {
                objectName: "duplicates.scan"
                text: "Scan Library"
                symbol: "doc.on.doc"
                size: 11
                weight: Font.Bold
                tint: Theme.accent
                fill: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.16)
                fillRadius: 6
                padX: 10
                implicitHeight: 26
                enabled: view.model !== null && view.model.activeJob === null
                opacity: !enabled ? 0.45 : pressed ? 0.6 : 1
                onClicked: view.model.startDuplicateScan()
            }
        }

        ListView {
            id: cards
            objectName: "duplicates.cards"
            visible: view.groupCount > 0
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 10
            boundsBehavior: Flickable.StopAtBounds
            model: view.model !== null ? view.model.duplicateGroups : null
            ScrollBar.vertical: ScrollBar {
                policy: ScrollBar.AsNeeded
            }
            delegate: PrepDuplicateGroupCard {
                width: cards.width - 12
                model: view.model
                screen: dupScreen
            }
        }

        ColumnLayout {
            objectName: "duplicates.emptyState"
            visible: view.groupCount === 0
            Layout.fillWidth: true
            Layout.minimumHeight: 140
            spacing: 6
            Item {
                Layout.fillHeight: true
            }
            SymbolIcon {
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: 24
                implicitHeight: 24
                name: "doc.on.doc"
                color: Theme.textDim
            }
            Text {
                objectName: "duplicates.emptyText"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: dupScreen.emptyStateText
                color: Theme.textDim
                font.pixelSize: 11
            }
            Item {
                Layout.fillHeight: true
            }
        }
        Item {
            visible: view.groupCount === 0
            Layout.fillHeight: true
        }
    }
}
