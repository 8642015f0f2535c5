import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TorvexDJ.Shell
import TorvexDJ.Perform

// The mixer panel: the two channel strips around the master column, the
// effect rack below. It holds no mixer state: it shows Perform.mixer and
// Perform.vu and sends every change through the Mixer actions.
Rectangle {
    id: view
    objectName: "mixer"
    property bool fxOpen: true
    readonly property var m: Perform.mixer
    readonly property var limiter: {
        const vu = Perform.vu
        return Mixer.limiter(vu.limiterGainReductionDB)
    }

    implicitWidth: column.implicitWidth + 20
    implicitHeight: column.implicitHeight + 20
    // The height down to the crossfader's curve buttons, the last controls
    // a set needs; the effect rack below may scroll.
    readonly property real essentialHeight: column.y + strips.y + strips.implicitHeight + 10
    radius: 10
    color: Theme.panelHi
    border.width: 1
    border.color: Theme.stroke

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 10
        spacing: 8

        RowLayout {
            Layout.fillWidth: true
            Label {
                text: "MIXER"
                color: Theme.textDim
                font.pixelSize: 11
                font.weight: Font.Black
            }
            Item { Layout.fillWidth: true }
            PopoutButton {
                objectName: "mixer.popout"
                help: "Pop out mixer (Ctrl+Alt+M)"
                onClicked: {
                    Popouts.mixerOpen = true
                    Windows.open("panel.mixer")
                }
            }
        }

        RowLayout {
            id: strips
            Layout.alignment: Qt.AlignHCenter
            Layout.fillHeight: false
            spacing: 10

            ChannelStrip { side: "a"; Layout.alignment: Qt.AlignTop }

            ColumnLayout {
                objectName: "mixer.master"
                Layout.alignment: Qt.AlignTop
                Layout.preferredWidth: 128
                Layout.maximumWidth: 128
                Layout.fillHeight: true
                spacing: 8

                Label {
                    Layout.alignment: Qt.AlignHCenter
                    text: "MASTER"
                    color: Theme.textDim
                    font.pixelSize: 9
                    font.weight: Font.Black
                }
                VuBar {
                    objectName: "mixer.meter"
                    Layout.preferredWidth: 128
                    Layout.preferredHeight: 6
                    level: {
                        const vu = Perform.vu
                        return vu.masterPeak
                    }
                    tint: Theme.good
                }
                Label {
                    objectName: "mixer.limiterText"
                    Layout.alignment: Qt.AlignHCenter
                    text: view.limiter.text
                    color: view.limiter.reducing ? Theme.standardRed : Theme.textDim
                    font.pixelSize: 7
                    font.bold: true
                    font.family: "monospace"
                    Accessible.name: view.limiter.accessibility
                }
                RowLayout {
                    Layout.alignment: Qt.AlignHCenter
                    spacing: 4
                    Label {
                        text: "VOL"
                        color: Theme.textDim
                        font.pixelSize: 8
                        font.bold: true
                    }
                    Slider {
                        objectName: "mixer.volume"
                        Layout.preferredWidth: 70
                        from: 0
                        to: 1
                        value: view.m.masterVolume
                        palette.highlight: Theme.accent
                        palette.dark: Theme.accent
                        onMoved: Mixer.masterVolume(Perform, value)
                        onPressedChanged: Perform.setMixerEditing("master.volume", pressed)
                    }
                    Label {
                        objectName: "mixer.volumeText"
                        Layout.preferredWidth: 22
                        horizontalAlignment: Text.AlignRight
                        text: Mixer.volumeText(view.m.masterVolume)
                        color: Theme.textDim
                        font.pixelSize: 9
                        font.family: "monospace"
                    }
                }
                Knob {
                    objectName: "mixer.cueMix"
                    Layout.alignment: Qt.AlignHCenter
                    label: "CUE\u27F7MIX"
                    value: view.m.cueMix
                    defaultValue: 1.0
                    bipolar: false
                    tint: Theme.accentB
                    size: 34
                    display: (v) => Mixer.cueMixText(v)
                    onMoved: (v) => Mixer.cueMix(Perform, v)
                    onEditingChanged: (editing) => Perform.setMixerEditing("master.cueMix", editing)
                }
                Item { Layout.fillHeight: true; Layout.minimumHeight: 2 }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 3
                    Label {
                        Layout.alignment: Qt.AlignHCenter
                        text: "CROSSFADER"
                        color: Theme.textDim
                        font.pixelSize: 8
                        font.bold: true
                    }
                    Slider {
                        objectName: "mixer.crossfader"
                        Layout.fillWidth: true
                        from: 0
                        to: 1
                        value: view.m.crossfader
                        palette.highlight: Theme.text
                        palette.dark: Theme.text
                        onMoved: Mixer.crossfader(Perform, value)
                        onPressedChanged: Perform.setMixerEditing("master.crossfader", pressed)
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        Label { text: "A"; color: Theme.accent; font.pixelSize: 10; font.bold: true }
                        Item { Layout.fillWidth: true }
                        Label { text: "B"; color: Theme.accentB; font.pixelSize: 10; font.bold: true }
                    }
                    Segmented {
                        objectName: "mixer.curve"
                        Layout.fillWidth: true
                        implicitHeight: 18
                        choices: ["linear", "smooth", "sharp"]
                        labels: ["LIN", "SMTH", "SHRP"]
                        value: view.m.curve
                        onPicked: (choice) => Mixer.curve(Perform, choice)
                    }
                }
            }

            ChannelStrip { side: "b"; Layout.alignment: Qt.AlignTop }
        }

        FxSection {
            Layout.fillWidth: true
            isOpen: view.fxOpen
            onOpenToggled: view.fxOpen = !view.fxOpen
        }

        Item { Layout.fillHeight: true; Layout.minimumHeight: 0 }
    }
}
