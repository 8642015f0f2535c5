import QtQuick
import TorvexDJ.Shell
import TorvexDJ.Perform

// Knob faces: plain at 0, 0.2, 0.75 and 1; bipolar at 0.2, 0.5 and 0.9;
// one with a readout.
Rectangle {
    property string side: "a"
    implicitWidth: 520
    implicitHeight: 110
    color: Theme.bg
    Row {
        anchors.centerIn: parent
        spacing: 18
        Repeater {
            model: [
                { label: "ZERO", value: 0.0, bipolar: false },
                { label: "LOW", value: 0.2, bipolar: false },
                { label: "3/4", value: 0.75, bipolar: false },
                { label: "FULL", value: 1.0, bipolar: false },
                { label: "CUT", value: 0.2, bipolar: true },
                { label: "FLAT", value: 0.5, bipolar: true },
                { label: "BOOST", value: 0.9, bipolar: true }
            ]
            delegate: Knob {
                required property var modelData
                required property int index
                objectName: "knob" + index
                label: modelData.label
                value: modelData.value
                bipolar: modelData.bipolar
                tint: index % 2 === 0 ? Theme.accent : Theme.accentB
                size: 44
                display: (v) => Math.round(v * 100) + "%"
            }
        }
    }
}
