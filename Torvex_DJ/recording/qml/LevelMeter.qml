import QtQuick
import TorvexDJ.Shell
import TorvexDJ.Recording

// The record control's level bar: the recording's level (linear, 1.0 = full
// scale) as it comes from the model's poll, four times a second; the core
// already holds the peaks. Two rectangles: nothing here runs at display rate.
Item {
    id: meter
    property real level: 0
    readonly property bool hot: level > 0.98
    readonly property real barWidth: Math.max(2, level > 1.0 ? width : width * Math.max(0, level))

    implicitWidth: 42
    implicitHeight: 6

    Rectangle {
        objectName: "rec.meter.track"
        anchors.fill: parent
        radius: height / 2
        color: Qt.rgba(Theme.stroke.r, Theme.stroke.g, Theme.stroke.b, 0.5)
    }
    Rectangle {
        objectName: "rec.meter.bar"
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: meter.barWidth
        radius: height / 2
        color: meter.hot ? Theme.warn : Theme.good
    }
}
