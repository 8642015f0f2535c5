import QtQuick
import QtQuick.Controls
import TorvexDJ.Shell
import TorvexDJ.Perform

// The small text button: filled with the tint and labelled black when
// active; drawn at 0.6 opacity while pressed.
AbstractButton {
    id: mini
    property color tint: Theme.accent
    property bool active: false

    implicitWidth: label.implicitWidth + 12
    implicitHeight: 26
    hoverEnabled: true
    opacity: mini.down ? 0.6 : 1
    ToolTip.delay: 600

    background: Rectangle {
        radius: 6
        color: mini.active ? mini.tint : Theme.panelHi
    }
    contentItem: Item {
        Label {
            id: label
            anchors.centerIn: parent
            // A narrow button (four decks in one row) elides rather than
            // draws over its neighbours.
            width: Math.min(implicitWidth, Math.max(0, mini.width - 4))
            elide: Text.ElideRight
            horizontalAlignment: Text.AlignHCenter
            text: mini.text
            color: mini.active ? "black" : Theme.text
            font.pixelSize: 11
            font.bold: true
            font.family: "DejaVu Sans Mono"
        }
    }
}
