import QtQuick
import QtQuick.Layouts
import TorvexDJ.Shell
import TorvexDJ.Prep

// One row of the crate tree: kind symbol, colour dot, name, "SMART" badge
// and track count, inset by the crate's tree depth. A click selects the
// crate; a secondary click asks for its menu.
Item {
    id: row
    required property int index
    required property var crateId
    required property string name
    required property var parentId
    required property var depth
    required property var color
    required property bool isSmart
    required property var trackCount
    required property bool hasRules
    property PrepModel prep: null
    signal menuRequested(var crate)

    readonly property bool selected: prep !== null && prep.selectedCrateId === crateId
    readonly property var dotColor: ColorLabelPalette.color(row.color)

    function crateMap() {
        return {"crateId": crateId, "name": name, "parentId": parentId, "depth": depth, "color": color,
                "isSmart": isSmart, "trackCount": trackCount, "hasRules": hasRules}
    }

    objectName: "crates.row" + crateId
    implicitHeight: line.implicitHeight + 10

    Rectangle {
        anchors.fill: parent
        radius: 6
        color: row.selected ? Theme.panelHi : "transparent"
    }
    RowLayout {
        id: line
        anchors.fill: parent
        anchors.leftMargin: PrepCratesLogic.rowLeadingInset(row.depth)
        anchors.rightMargin: 8
        spacing: 6
        SymbolIcon {
            implicitWidth: 10
            implicitHeight: 10
            name: row.isSmart ? "gearshape" : "shippingbox"
            color: row.selected ? Theme.accent : Theme.textDim
        }
        Rectangle {
            objectName: row.objectName + ".dot"
            visible: row.dotColor !== undefined
            implicitWidth: 7
            implicitHeight: 7
            radius: 3.5
            color: row.dotColor !== undefined ? row.dotColor : "transparent"
        }
        Text {
            objectName: row.objectName + ".name"
            Layout.fillWidth: true
            text: row.name
            elide: Text.ElideRight
            maximumLineCount: 1
            color: Theme.text
            font.pixelSize: 11
            font.bold: row.selected
        }
        Rectangle {
            visible: row.isSmart
            implicitWidth: badge.implicitWidth + 8
            implicitHeight: badge.implicitHeight + 2
            radius: height / 2
            color: Qt.rgba(Theme.accentB.r, Theme.accentB.g, Theme.accentB.b, 0.2)
            Text {
                id: badge
                anchors.centerIn: parent
                text: "SMART"
                color: Theme.accentB
                font.pixelSize: 8
                font.weight: Font.Black
            }
        }
        Text {
            objectName: row.objectName + ".count"
            text: String(row.trackCount)
            color: Theme.textDim
            font.pixelSize: 10
            font.family: "DejaVu Sans Mono"
        }
    }
    TapHandler {
        onTapped: if (row.prep) row.prep.selectCrate(row.crateId)
    }
    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: row.menuRequested(row.crateMap())
    }
}
