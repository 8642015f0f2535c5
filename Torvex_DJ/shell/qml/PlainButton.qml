import QtQuick
import QtQuick.Controls
import TorvexDJ.Shell

// A plain button of the library panel: an optional symbol and its text in
// one colour, no background unless `fill` is set.
AbstractButton {
    id: button
    property string symbol
    property color tint: Theme.accent
    property int size: 11
    property int weight: Font.Normal
    property color fill: "transparent"
    property real fillRadius: 0
    property int padX: 0
    property string help

    implicitWidth: row.implicitWidth + 2 * padX
    implicitHeight: Math.max(row.implicitHeight, 18)
    hoverEnabled: true
    opacity: !enabled ? 0.4 : pressed ? 0.6 : 1
    ToolTip.visible: hovered && help !== ""
    ToolTip.delay: 600
    ToolTip.text: help

    background: Rectangle {
        radius: button.fillRadius
        color: button.fill
    }
    contentItem: Item {
        Row {
            id: row
            anchors.centerIn: parent
            spacing: 5
            Loader {
                active: button.symbol !== ""
                visible: active
                width: button.size
                height: button.size
                anchors.verticalCenter: parent.verticalCenter
                sourceComponent: SymbolIcon {
                    name: button.symbol
                    color: button.tint
                }
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: button.text
                color: button.tint
                font.pixelSize: button.size
                font.weight: button.weight
            }
        }
    }
}
