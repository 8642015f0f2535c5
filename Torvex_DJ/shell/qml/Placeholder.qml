import QtQuick
import QtQuick.Controls
import TorvexDJ.Shell

// Stands in the main window for a panel that lives in its own window; a
// click brings that window to the front.
AbstractButton {
    id: placeholder
    property string title
    property string windowId

    onClicked: Windows.open(windowId)
    // Tall enough for its box where the layout gives it only its own height.
    implicitHeight: 120

    background: Rectangle {
        color: Theme.panelHi
        radius: 10
        border.width: 1
        border.color: Theme.stroke
    }
    contentItem: Item {
        Column {
            anchors.centerIn: parent
            spacing: 8
            SymbolIcon {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 22
                height: 22
                name: "arrow.up.forward.square"
                color: Theme.textDim
            }
            Label {
                objectName: placeholder.objectName + ".title"
                anchors.horizontalCenter: parent.horizontalCenter
                text: placeholder.title + " is in a separate window"
                color: Theme.textDim
                font.pixelSize: 12
                font.weight: Font.DemiBold
            }
            Label {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "Click to focus \u00b7 close that window to dock it back"
                color: Theme.textDim
                font.pixelSize: 10
            }
        }
    }
}
