import QtQuick
import QtQuick.Controls
import TorvexDJ.Shell
import TorvexDJ.Perform

// The square transport button: a symbol in the tint on a tinted rounded box.
AbstractButton {
    id: button
    property string system
    property color tint: Theme.accent
    property bool big: false

    implicitWidth: big ? 56 : 40
    implicitHeight: 40
    hoverEnabled: true
    ToolTip.delay: 600

    background: Rectangle {
        radius: 8
        color: Qt.rgba(button.tint.r, button.tint.g, button.tint.b, 0.18)
        border.width: 1
        border.color: Qt.rgba(button.tint.r, button.tint.g, button.tint.b, 0.4)
        opacity: button.down ? 0.75 : 1
    }
    contentItem: Item {
        SymbolIcon {
            anchors.centerIn: parent
            width: button.big ? 20 : 14
            height: width
            name: button.system
            color: button.tint
        }
    }
}
