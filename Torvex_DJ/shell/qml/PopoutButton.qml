import QtQuick
import QtQuick.Controls
import TorvexDJ.Shell

// The small round button that moves a panel into its own window.
AbstractButton {
    id: button
    property string help

    implicitWidth: 22
    implicitHeight: 22
    hoverEnabled: true
    ToolTip.visible: hovered && help !== ""
    ToolTip.delay: 600
    ToolTip.text: help

    background: Rectangle {
        radius: width / 2
        color: Theme.panel
        border.width: 1
        border.color: Theme.stroke
    }
    contentItem: Item {
        SymbolIcon {
            anchors.centerIn: parent
            width: 10
            height: 10
            name: "arrow.up.forward.and.arrow.down.backward"
            color: Theme.textDim
        }
    }
}
