import QtQuick
import TorvexDJ.Shell
import TorvexDJ.Library

// "4·ST" on a capsule of accentB at 18 %; the stems model in its help text.
// Only what is drawn: every table row has one, made for each row a flick
// brings in and rebound by each search, so the hover and its tooltip are
// the table's, one for all rows (TrackTable).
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
        renderType: Text.NativeRendering  // as the rows' texts (TrackRow)
    }
}
