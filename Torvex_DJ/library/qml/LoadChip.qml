import QtQuick
import TorvexDJ.Shell
import TorvexDJ.Library

// A deck's load chip in the track table: its label at 10 heavy in the tint
// on a rounded rectangle of the tint at 18 %; the whole chip at 0.6 while
// pressed. Plain items (no control), since every table row has four. The
// table draws the chips of most rows from one texture (TrackTable); theirs
// then take the clicks without drawing.
Item {
    id: chip
    property color tint
    property string text
    property bool drawn: true
    readonly property alias pressed: area.pressed
    signal clicked()

    implicitWidth: label.implicitWidth + 14
    implicitHeight: 22
    opacity: area.pressed ? 0.6 : 1

    Rectangle {
        visible: chip.drawn
        anchors.fill: parent
        radius: 5
        color: Qt.rgba(chip.tint.r, chip.tint.g, chip.tint.b, 0.18)
    }
    Text {
        id: label
        visible: chip.drawn
        anchors.centerIn: parent
        text: chip.text
        color: chip.tint
        font.pixelSize: 10
        font.weight: Font.ExtraBold
        renderType: Text.NativeRendering  // as the rows' texts (TrackRow)
    }
    MouseArea {
        id: area
        anchors.fill: parent
        onClicked: chip.clicked()
    }
}
