import QtQuick
import QtQuick.Controls
import TorvexDJ.Shell

// A small capsule tag ("M4A", "WAV", "TESTED"): the text in the tint on the
// tint at a low opacity, with its help text (`tooltip`) while hovered.
Label {
    id: badge
    property color tint: Theme.accent
    property real fillOpacity: 0.18
    property string tooltip

    color: tint
    font.pixelSize: 8
    font.weight: Font.Black
    leftPadding: 5
    rightPadding: 5
    topPadding: 1
    bottomPadding: 1
    ToolTip.text: tooltip
    ToolTip.visible: hover.hovered && tooltip !== ""
    ToolTip.delay: 600
    HoverHandler {
        id: hover
    }
    background: Rectangle {
        radius: height / 2
        color: Qt.rgba(badge.tint.r, badge.tint.g, badge.tint.b, badge.fillOpacity)
    }
}
