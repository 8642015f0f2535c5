import QtQuick
import QtQuick.Controls
import TorvexDJ.Shell
import TorvexDJ.Recording

// A 22-point square symbol button of the recorded sets list.
AbstractButton {
    id: button
    property string symbol
    property string tooltip

    implicitWidth: 22
    implicitHeight: 22
    hoverEnabled: true
    ToolTip.text: tooltip
    ToolTip.visible: hovered
    ToolTip.delay: 600
    background: Rectangle {
        radius: 5
        color: Qt.rgba(Theme.bg.r, Theme.bg.g, Theme.bg.b, 0.6)
    }
    contentItem: Item {
        SymbolIcon {
            objectName: button.objectName === "" ? "" : button.objectName + ".symbol"
            anchors.centerIn: parent
            width: 11
            height: 11
            name: button.symbol
            color: Theme.textDim
        }
    }
}
