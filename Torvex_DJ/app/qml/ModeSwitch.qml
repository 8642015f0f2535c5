import QtQuick
import QtQuick.Controls
import TorvexDJ.Shell
import TorvexDJ

// PERFORM and PREP segments on one capsule.
Rectangle {
    id: modeSwitch
    property string mode: "PERFORM"
    signal chosen(string mode)

    implicitWidth: row.implicitWidth + 4
    implicitHeight: 24
    radius: height / 2
    color: Theme.panel
    border.width: 1
    border.color: Theme.stroke

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 2
        Repeater {
            model: ["PERFORM", "PREP"]
            AbstractButton {
                id: segment
                required property string modelData
                objectName: "header.mode." + modelData
                implicitHeight: 20
                implicitWidth: label.implicitWidth + 20
                onClicked: modeSwitch.chosen(modelData)
                background: Rectangle {
                    radius: height / 2
                    color: segment.modelData === modeSwitch.mode
                           ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.22) : "transparent"
                }
                contentItem: Label {
                    id: label
                    objectName: "header.mode." + segment.modelData + ".text"
                    text: segment.modelData
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    color: segment.modelData === modeSwitch.mode ? Theme.accent : Theme.textDim
                    font.pixelSize: 10
                    font.weight: Font.Black
                }
            }
        }
    }
}
