import QtQuick
import QtQuick.Controls
import TorvexDJ.Shell
import TorvexDJ.Perform

// A unit's on/off switch: a capsule filled with the accent while on. A
// click only reports itself; the unit sends the negation of `on`.
AbstractButton {
    id: toggle
    property bool on: false

    implicitWidth: 34
    implicitHeight: 15

    background: Rectangle {
        radius: height / 2
        color: toggle.on ? Theme.accent : Theme.panelHi
        border.width: 1
        border.color: toggle.on ? Theme.accent : Theme.stroke
    }
    contentItem: Item {
        Label {
            anchors.centerIn: parent
            text: toggle.text
            color: toggle.on ? "black" : Theme.textDim
            font.pixelSize: 8
            font.weight: Font.Black
        }
    }
}
