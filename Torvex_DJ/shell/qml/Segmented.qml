import QtQuick
import QtQuick.Controls
import TorvexDJ.Shell

// A segmented picker: one segment per choice, the chosen one highlighted.
// A click reports the choice; the caller stores it.
Rectangle {
    id: segmented
    property var choices: []
    // The segments' texts; none: each choice as text.
    property var labels: []
    property var value
    property color tint: Theme.accent
    signal picked(var choice)

    implicitWidth: 108
    implicitHeight: 22
    radius: 6
    color: Theme.panelHi
    border.width: 1
    border.color: Theme.stroke

    Row {
        anchors.fill: parent
        anchors.margins: 2
        Repeater {
            model: segmented.choices
            delegate: AbstractButton {
                id: segment
                required property var modelData
                required property int index
                objectName: segmented.objectName === "" ? "" : segmented.objectName + "." + modelData
                width: (segmented.width - 4) / Math.max(1, segmented.choices.length)
                height: segmented.height - 4
                text: segmented.labels.length > index ? segmented.labels[index] : String(modelData)
                checked: segmented.value === modelData
                onClicked: segmented.picked(modelData)
                background: Rectangle {
                    radius: 4
                    color: segment.checked ? Qt.rgba(segmented.tint.r, segmented.tint.g, segmented.tint.b, 0.35)
                                          : "transparent"
                }
                contentItem: Label {
                    text: segment.text
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    color: segment.checked ? Theme.text : Theme.textDim
                    font.pixelSize: 10
                    font.bold: true
                }
            }
        }
    }
}
