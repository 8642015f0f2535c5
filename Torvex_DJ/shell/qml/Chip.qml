import QtQuick
import QtQuick.Controls
import TorvexDJ.Shell

// The header's chip style: symbol and text on a capsule, accent when on.
AbstractButton {
    id: chip
    property string symbol
    property bool on: false

    implicitHeight: 20
    implicitWidth: row.implicitWidth + 20
    hoverEnabled: true
    ToolTip.delay: 600

    background: Rectangle {
        radius: height / 2
        color: chip.on ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.22) : Theme.panel
        border.width: 1
        border.color: chip.on ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.5) : Theme.stroke
    }

    contentItem: Item {
        Row {
            id: row
            anchors.centerIn: parent
            spacing: 4
            SymbolIcon {
                width: 10
                height: 10
                anchors.verticalCenter: parent.verticalCenter
                name: chip.symbol
                color: chip.on ? Theme.accent : Theme.textDim
            }
            Label {
                objectName: chip.objectName === "" ? "" : chip.objectName + ".text"
                anchors.verticalCenter: parent.verticalCenter
                text: chip.text
                color: chip.on ? Theme.accent : Theme.textDim
                font.pixelSize: 10
                font.weight: Font.Black
            }
        }
    }
}
