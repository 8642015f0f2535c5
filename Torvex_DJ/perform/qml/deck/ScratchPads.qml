import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TorvexDJ.Shell
import TorvexDJ.Perform

// Four quantised scratch patterns of one bar.
RowLayout {
    id: pads
    property string side: "a"
    property color deckColor: Theme.accent

    spacing: 5

    Label {
        text: "SCRATCH"
        color: Theme.textDim
        font.pixelSize: 9
        font.bold: true
    }
    Repeater {
        model: ["baby", "transformer", "chirp", "crab"]
        delegate: MiniButton {
            required property string modelData
            objectName: "deck" + pads.side.toUpperCase() + ".scratch." + modelData
            Layout.fillWidth: true
            Layout.preferredWidth: 10
            text: modelData.toUpperCase()
            tint: pads.deckColor
            ToolTip.visible: hovered
            ToolTip.text: "Quantized " + modelData + " scratch pattern"
            onClicked: Perform.scratch(pads.side, modelData)
        }
    }
}
