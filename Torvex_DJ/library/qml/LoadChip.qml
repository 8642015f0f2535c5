import QtQuick
import TorvexDJ.Shell
import TorvexDJ.Library

// A deck's load chip in the track table: its label at 10 heavy in the tint
// on a rounded rectangle of the tint at 18 %; the whole chip at 0.6 while
// pressed. Plain items (no control), since every table row has four.
Item {
    id: chip
    property color tint
    property string text
    signal clicked()

    implicitWidth: label.implicitWidth + 14
    implicitHeight: 22
    opacity: area.pressed ? 0.6 : 1

    Rectangle {
        anchors.fill: parent
        radius: 5
        color: Qt.rgba(chip.tint.r, chip.tint.g, chip.tint.b, 0.18)
    }
    Text {
        id: label
        anchors.centerIn: parent
        text: chip.text
        color: chip.tint
        font.pixelSize: 10
        font.weight: Font.ExtraBold
    }
    MouseArea {
        id: area
        anchors.fill: parent
        onClicked: chip.clicked()
    }
}
