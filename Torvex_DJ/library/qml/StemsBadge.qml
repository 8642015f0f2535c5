import QtQuick
import QtQuick.Controls
import TorvexDJ.Shell
import TorvexDJ.Library

// "4·ST" on a capsule of accentB at 18 %; the stems model in its help text.
Item {
    id: badge
    property string tooltip
    readonly property string text: "4\u00b7ST"

    implicitWidth: label.implicitWidth + 12
    implicitHeight: 16

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: Qt.rgba(Theme.accentB.r, Theme.accentB.g, Theme.accentB.b, 0.18)
    }
    Text {
        id: label
        anchors.centerIn: parent
        text: badge.text
        color: Theme.accentB
        font.pixelSize: 9
        font.weight: Font.ExtraBold
    }
    HoverHandler { id: hover }
    ToolTip.visible: hover.hovered
    ToolTip.delay: 600
    ToolTip.text: badge.tooltip
}
