import QtQuick
import TorvexDJ.Shell

// A picture with rounded corners (0.24 of its edge) and a hairline frame.
Item {
    id: avatar
    property url source
    property real size: 30

    // Its size as an implicit one: a layout sizes an item by that, and
    // would give a plain width and height none (the avatar vanished in the
    // copilot's header row).
    implicitWidth: size
    implicitHeight: size

    Rectangle {
        anchors.fill: parent
        radius: avatar.size * 0.24
        clip: true
        color: "transparent"
        Image {
            anchors.fill: parent
            source: avatar.source
            sourceSize.width: avatar.size * 2
            sourceSize.height: avatar.size * 2
            fillMode: Image.PreserveAspectCrop
            smooth: true
        }
    }
    Rectangle {
        anchors.fill: parent
        radius: avatar.size * 0.24
        color: "transparent"
        border.width: 1
        border.color: Theme.stroke
    }
}
