import QtQuick
import QtQuick.Controls
import TorvexDJ.Shell
import TorvexDJ.Perform

// The on/off pill: filled with the tint and labelled black when on. A click
// only reports itself; the caller flips its own value.
AbstractButton {
    id: pill
    property color tint: Theme.accent
    property bool on: false

    implicitWidth: label.implicitWidth + 16
    implicitHeight: 24
    hoverEnabled: true
    ToolTip.delay: 600

    background: Rectangle {
        radius: 6
        color: pill.on ? pill.tint : Theme.panelHi
    }
    contentItem: Item {
        Label {
            id: label
            objectName: pill.objectName === "" ? "" : pill.objectName + ".text"
            anchors.centerIn: parent
            text: pill.text
            color: pill.on ? "black" : Theme.textDim
            font.pixelSize: 10
            font.bold: true
        }
    }
}
