import QtQuick
import QtQuick.Controls
import TorvexDJ.Shell

// A plain button of the assistant views: an optional symbol and an optional
// text in one tint, on an optional filled and outlined shape; its help text
// shows on hover.
AbstractButton {
    id: button
    property string symbol
    property real symbolSize: 11
    property color tint: Theme.textDim
    property int textSize: 10
    property int weight: Font.Normal
    property color fill: "transparent"
    property color outline: "transparent"
    property real radius: 0
    property real padX: 0
    property real fixedWidth: 0
    property real fixedHeight: 0
    property real gap: 5
    property string tooltip

    implicitWidth: fixedWidth > 0 ? fixedWidth : row.implicitWidth + 2 * padX
    implicitHeight: fixedHeight > 0 ? fixedHeight : Math.max(row.implicitHeight, 16)
    hoverEnabled: true
    opacity: !enabled ? 0.4 : pressed ? 0.6 : 1
    ToolTip.visible: hovered && tooltip !== ""
    ToolTip.delay: 600
    ToolTip.text: tooltip

    background: Rectangle {
        radius: button.radius
        color: button.fill
        border.width: button.outline.a > 0 ? 1 : 0
        border.color: button.outline
    }
    contentItem: Item {
        implicitWidth: row.implicitWidth
        implicitHeight: row.implicitHeight
        Row {
            id: row
            anchors.centerIn: parent
            spacing: button.gap
            Loader {
                active: button.symbol !== ""
                visible: active
                anchors.verticalCenter: parent.verticalCenter
                width: button.symbolSize
                height: button.symbolSize
                sourceComponent: SymbolIcon {
                    name: button.symbol
                    color: button.tint
                }
            }
            Text {
                visible: button.text !== ""
                anchors.verticalCenter: parent.verticalCenter
                text: button.text
                color: button.tint
                font.pixelSize: button.textSize
                font.weight: button.weight
            }
        }
    }
}
