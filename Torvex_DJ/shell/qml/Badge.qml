import QtQuick
import QtQuick.Controls
import TorvexDJ.Shell

// A small capsule tag of the recorded sets list ("M4A", "WAV").
Label {
    id: badge
    color: Theme.accent
    font.pixelSize: 8
    font.weight: Font.Black
    leftPadding: 5
    rightPadding: 5
    topPadding: 1
    bottomPadding: 1
    background: Rectangle {
        radius: height / 2
        color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.18)
    }
}
