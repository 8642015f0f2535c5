import QtQuick
import QtQuick.Controls
import TorvexDJ.Shell
import TorvexDJ.Perform

// The KILL capsule of an EQ band or a stem: the kill colour while killed.
AbstractButton {
    id: kill
    property bool killed: false

    implicitWidth: 32
    implicitHeight: 13
    hoverEnabled: true
    ToolTip.delay: 600

    background: Rectangle {
        radius: height / 2
        color: kill.killed ? Theme.kill : Theme.panel
        border.width: 1
        border.color: kill.killed ? Theme.kill : Theme.stroke
    }
    contentItem: Item {
        Label {
            anchors.centerIn: parent
            text: "KILL"
            color: kill.killed ? "black" : Theme.textDim
            font.pixelSize: 7
            font.weight: Font.Black
        }
    }
}
