import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TorvexDJ.Shell
import TorvexDJ.Perform

// The sampler strip: a header with the title, the playing indicator, the
// pop-out button, the launch quantize and the bus knob, and while expanded
// one row of eight pads of the selected bank beside the two bank tabs.
// It keeps no sampler state: it reads Perform.clips and sends every change
// there.
Rectangle {
    id: panel
    objectName: "sampler"
    property var clips: Perform.clips
    property var filePicker: null
    // Per panel instance; not kept.
    property int bank: 0
    readonly property bool expanded: Prefs.revision >= 0 && Prefs.boolValue("sampler.expanded", false)
    readonly property var allSlots: clips ? clips.slots : []
    readonly property var bankSlots: allSlots.slice(8 * bank, 8 * bank + 8)
    readonly property int playingCount: clips ? clips.playingCount : 0
    readonly property var quantizeRaws: ["off", "beat", "bar", "phrase"]

    function bankPlaying(b) {
        for (let i = 8 * b; i < 8 * b + 8 && i < allSlots.length; ++i) {
            if (allSlots[i].isPlaying)
                return true
        }
        return false
    }

    implicitHeight: column.implicitHeight + 16
    radius: 10
    color: Theme.panel
    border.width: 1
    border.color: Theme.stroke
    clip: true

    Behavior on implicitHeight { NumberAnimation { duration: 150; easing.type: Easing.InOutQuad } }

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 8
        spacing: 8

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 2
            Layout.rightMargin: 2
            spacing: 10

            AbstractButton {
                objectName: "sampler.expand"
                implicitWidth: expandRow.implicitWidth
                implicitHeight: Math.max(20, expandRow.implicitHeight)
                onClicked: Prefs.setValue("sampler.expanded", !panel.expanded)
                contentItem: Item {
                    Row {
                        id: expandRow
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 6
                        SymbolIcon {
                            anchors.verticalCenter: parent.verticalCenter
                            width: 8
                            height: 8
                            name: panel.expanded ? "chevron.down" : "chevron.right"
                            color: Theme.textDim
                        }
                        Label {
                            anchors.verticalCenter: parent.verticalCenter
                            text: "SAMPLER"
                            font.pixelSize: 10
                            font.weight: Font.Black
                            color: Theme.accent
                        }
                        Row {
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 2
                            Rectangle {
                                objectName: "sampler.playingDot"
                                anchors.verticalCenter: parent.verticalCenter
                                width: 5
                                height: 5
                                radius: 2.5
                                color: panel.playingCount > 0 ? Theme.good : Theme.bg
                            }
                            Label {
                                objectName: "sampler.playingText"
                                anchors.verticalCenter: parent.verticalCenter
                                text: panel.playingCount < 1 ? "\u2014" : String(panel.playingCount)
                                font.pixelSize: 7
                                font.bold: true
                                color: Theme.textDim
                            }
                        }
                    }
                }
            }
            Item { Layout.fillWidth: true }
            PopoutButton {
                objectName: "sampler.popout"
                visible: !Popouts.samplerOpen
                // Ctrl+Alt+S shows and hides the pads (Clips ▸ Show Sampler Panel).
                help: "Pop out sampler"
                onClicked: {
                    Popouts.samplerOpen = true
                    Windows.open("panel.sampler")
                }
            }
            Label {
                text: "QUANT"
                font.pixelSize: 8
                font.bold: true
                color: Theme.textDim
            }
            Segmented {
                objectName: "sampler.quantize"
                Layout.preferredWidth: 220
                // Narrower only where the panel cannot give it 220 (the
                // four-deck column).
                Layout.minimumWidth: 130
                implicitHeight: 18
                choices: ["OFF", "BEAT", "BAR", "PHRASE"]
                value: choices[Math.max(0, panel.quantizeRaws.indexOf(panel.clips.quantize))]
                onPicked: (choice) => panel.clips.setQuantizeRaw(panel.quantizeRaws[choices.indexOf(choice)])
            }
            Knob {
                objectName: "sampler.bus"
                label: "BUS"
                value: panel.clips.busVolume
                defaultValue: 1.0
                bipolar: false
                tint: Theme.accent
                size: 24
                display: null
                onMoved: (v) => panel.clips.setBusVolume(v)
                onEditingChanged: (on) => panel.clips.setEditing("clips.bus", on)
            }
        }

        RowLayout {
            visible: panel.expanded
            Layout.fillWidth: true
            spacing: 6

            Column {
                Layout.preferredWidth: 26
                Layout.alignment: Qt.AlignVCenter
                spacing: 4
                Repeater {
                    model: [{ label: "A", tint: Theme.accent }, { label: "B", tint: Theme.accentB }]
                    delegate: AbstractButton {
                        id: tab
                        required property var modelData
                        required property int index
                        readonly property bool selected: panel.bank === index
                        objectName: "sampler.bank" + modelData.label
                        width: 26
                        height: 27
                        hoverEnabled: true
                        ToolTip.visible: hovered
                        ToolTip.delay: 600
                        ToolTip.text: "Bank " + modelData.label
                        onClicked: panel.bank = index
                        background: Rectangle {
                            radius: 6
                            color: tab.selected ? tab.modelData.tint : Theme.panelHi
                            border.width: 1
                            border.color: tab.selected ? tab.modelData.tint : Theme.stroke
                        }
                        contentItem: Item {
                            Column {
                                anchors.centerIn: parent
                                spacing: 3
                                Label {
                                    anchors.horizontalCenter: parent.horizontalCenter
                                    text: tab.modelData.label
                                    font.pixelSize: 10
                                    font.weight: Font.Black
                                    color: tab.selected ? "black" : Theme.textDim
                                }
                                Rectangle {
                                    objectName: "sampler.bank" + tab.modelData.label + ".dot"
                                    anchors.horizontalCenter: parent.horizontalCenter
                                    width: 4
                                    height: 4
                                    radius: 2
                                    color: panel.bankPlaying(tab.index) ? Theme.good : "transparent"
                                }
                            }
                        }
                    }
                }
            }
            // Eight pads that stay while the model publishes; each reads its
            // slot of the selected bank.
            Repeater {
                model: 8
                delegate: SamplerPad {
                    required property int index
                    Layout.fillWidth: true
                    Layout.preferredWidth: 10
                    Layout.preferredHeight: 58
                    clips: panel.clips
                    slot: panel.bankSlots[index] || ({})
                    filePicker: panel.filePicker
                }
            }
        }
    }
}
