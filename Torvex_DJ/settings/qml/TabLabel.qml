import QtQuick
import QtQuick.Controls
import TorvexDJ.Shell
import TorvexDJ.Settings

// A tab or button label: a symbol and a title.
TabButton {
    id: tab
    property string tabId
    property string symbol
    property bool current: false

    implicitWidth: row.implicitWidth + 20
    contentItem: Item {
        implicitWidth: row.implicitWidth
        implicitHeight: row.implicitHeight
        Row {
            id: row
            anchors.centerIn: parent
            spacing: 5
            SymbolIcon {
                width: 12
                height: 12
                anchors.verticalCenter: parent.verticalCenter
                name: tab.symbol
                color: tab.current ? Theme.accent : Theme.textDim
            }
            Label {
                anchors.verticalCenter: parent.verticalCenter
                text: tab.text
                color: tab.current ? Theme.text : Theme.textDim
                font.pixelSize: 12
                font.weight: tab.current ? Font.DemiBold : Font.Normal
            }
        }
    }
    background: Rectangle {
        radius: 6
        color: tab.current ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.16) : "transparent"
    }
}
