import QtQuick
import TorvexDJ.Shell
import TorvexDJ.Perform

// Two paused platters with a track: at 0 s (0 degrees) and at 0.45 s
// (90 degrees), 112 points as in a full deck view.
Rectangle {
    property string side: "a"
    implicitWidth: 280
    implicitHeight: 140
    color: Theme.panel
    Row {
        anchors.centerIn: parent
        spacing: 24
        Repeater {
            model: [0.0, 0.45]
            delegate: PlatterItem {
                required property real modelData
                required property int index
                objectName: "platter" + index
                width: 112
                height: 112
                deckColor: Theme.accent
                rimColor: Theme.panelHi
                hasTrack: true
                positionSeconds: modelData
                durationSeconds: 1.8
                playing: false
            }
        }
    }
}
