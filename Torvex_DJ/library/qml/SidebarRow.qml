import QtQuick
import TorvexDJ.Shell
import TorvexDJ.Library

// One row of the library sidebar: symbol, optional colour dot, label and
// count; the selected row on panelHi with its symbol in accent and its label
// bold. `text` is the label, "<name>.count" the count.
Item {
    id: row
    property string symbol
    property string text
    property int count: 0
    property bool selected: false
    property var dotColor: undefined
    property int indent: 0
    signal activated()

    implicitHeight: line.implicitHeight + 8
    implicitWidth: line.implicitWidth + 12 + 10 * indent

    Rectangle {
        anchors.fill: parent
        radius: 5
        color: row.selected ? Theme.panelHi : "transparent"
    }
    Row {
        id: line
        anchors.verticalCenter: parent.verticalCenter
        x: 6 + 10 * row.indent
        width: row.width - x - 6
        spacing: 5
        SymbolIcon {
            id: icon
            width: 9
            height: 9
            anchors.verticalCenter: parent.verticalCenter
            name: row.symbol
            color: row.selected ? Theme.accent : Theme.textDim
        }
        Rectangle {
            id: dot
            visible: row.dotColor !== undefined
            width: 6
            height: 6
            radius: 3
            anchors.verticalCenter: parent.verticalCenter
            color: row.dotColor !== undefined ? row.dotColor : "transparent"
        }
        Text {
            id: label
            anchors.verticalCenter: parent.verticalCenter
            width: Math.max(0, line.width - icon.width - (dot.visible ? dot.width + line.spacing : 0)
                               - countText.implicitWidth - 2 * line.spacing - 2)
            text: row.text
            elide: Text.ElideRight
            maximumLineCount: 1
            color: Theme.text
            font.pixelSize: 11
            font.bold: row.selected
        }
        Text {
            id: countText
            objectName: row.objectName === "" ? "" : row.objectName + ".count"
            anchors.verticalCenter: parent.verticalCenter
            text: String(row.count)
            color: Theme.textDim
            font.pixelSize: 9
            font.family: "DejaVu Sans Mono"
        }
    }
    MouseArea {
        anchors.fill: parent
        onClicked: row.activated()
    }
}
