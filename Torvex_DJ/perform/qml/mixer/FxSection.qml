import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TorvexDJ.Shell
import TorvexDJ.Perform

// The effect rack: a header (title, the filter, delay and reverb dots and
// the reset) over two rows of units. Every change is written into the
// mixer state and sent at once to the core, naming deck a: the core keeps
// one set of effects for the whole mix.
Rectangle {
    id: rack
    objectName: "fx"
    property bool isOpen: true
    signal openToggled()

    readonly property var m: Perform.mixer
    readonly property bool anyOn: m.filterEnabled || m.delayEnabled || m.reverbEnabled || m.flangerEnabled
                                  || m.phaserEnabled || m.rollEnabled || m.gaterEnabled

    implicitWidth: column.implicitWidth + 16
    implicitHeight: column.implicitHeight + 16
    radius: 10
    color: Theme.panel
    border.width: 1
    border.color: Theme.stroke

    component StatusDot: Row {
        property bool on: false
        property string label
        spacing: 2
        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: 5
            height: 5
            radius: 2.5
            color: parent.on ? Theme.good : Theme.bg
        }
        Label {
            anchors.verticalCenter: parent.verticalCenter
            text: parent.label
            color: Theme.textDim
            font.pixelSize: 7
            font.bold: true
        }
    }

    ColumnLayout {
        id: column
        x: 8
        y: 8
        width: rack.width - 16
        spacing: 6

        RowLayout {
            Layout.fillWidth: true
            spacing: 6

            AbstractButton {
                id: header
                objectName: "fx.header"
                implicitWidth: headerRow.implicitWidth
                implicitHeight: headerRow.implicitHeight
                onClicked: rack.openToggled()
                contentItem: Row {
                    id: headerRow
                    spacing: 6
                    SymbolIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 8
                        height: 8
                        name: rack.isOpen ? "chevron.down" : "chevron.right"
                        color: Theme.textDim
                    }
                    Label {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "FX"
                        color: Theme.accent
                        font.pixelSize: 10
                        font.weight: Font.Black
                    }
                    Label {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "BOTH DECKS"
                        color: Theme.textDim
                        font.pixelSize: 7
                        font.bold: true
                    }
                    StatusDot { objectName: "fx.dot.flt"; anchors.verticalCenter: parent.verticalCenter; on: rack.m.filterEnabled; label: "FLT" }
                    StatusDot { objectName: "fx.dot.dly"; anchors.verticalCenter: parent.verticalCenter; on: rack.m.delayEnabled; label: "DLY" }
                    StatusDot { objectName: "fx.dot.rev"; anchors.verticalCenter: parent.verticalCenter; on: rack.m.reverbEnabled; label: "REV" }
                }
            }
            Item { Layout.fillWidth: true; Layout.minimumWidth: 4 }
            AbstractButton {
                id: reset
                objectName: "fx.reset"
                enabled: rack.anyOn
                hoverEnabled: true
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: "Turn all FX off"
                implicitWidth: resetRow.implicitWidth + 14
                implicitHeight: 16
                onClicked: Mixer.resetFx(Perform)
                readonly property color ink: rack.anyOn ? Theme.warn : Theme.textDim
                background: Rectangle {
                    radius: height / 2
                    color: rack.anyOn ? Qt.rgba(Theme.warn.r, Theme.warn.g, Theme.warn.b, 0.22) : Theme.panelHi
                    border.width: 1
                    border.color: rack.anyOn ? Theme.warn : Theme.stroke
                }
                contentItem: Item {
                    Row {
                        id: resetRow
                        anchors.centerIn: parent
                        spacing: 3
                        SymbolIcon {
                            anchors.verticalCenter: parent.verticalCenter
                            width: 8
                            height: 8
                            name: "arrow.counterclockwise"
                            color: reset.ink
                        }
                        Label {
                            anchors.verticalCenter: parent.verticalCenter
                            text: "RESET"
                            color: reset.ink
                            font.pixelSize: 8
                            font.weight: Font.Black
                        }
                    }
                }
            }
        }

        ColumnLayout {
            objectName: "fx.units"
            visible: rack.isOpen
            // Opening fades the units in (closing hides them at once).
            opacity: rack.isOpen ? 1 : 0
            Behavior on opacity {
                NumberAnimation { duration: 150; easing.type: Easing.InOutQuad }
            }
            Layout.alignment: Qt.AlignHCenter
            spacing: 8

            RowLayout {
                Layout.alignment: Qt.AlignHCenter
                spacing: 12

                Knob {
                    objectName: "fx.filter"
                    Layout.alignment: Qt.AlignTop
                    label: "FILTER"
                    value: Mixer.filterPosition(rack.m.filterEnabled, rack.m.filterType, rack.m.filterCutoff)
                    defaultValue: 0.5
                    bipolar: true
                    tint: rack.m.filterEnabled ? Theme.accent : Theme.textDim
                    size: 40
                    display: (v) => DeckLogic.filterReadout(rack.m.filterEnabled, rack.m.filterType, rack.m.filterCutoff)
                    onMoved: (v) => Mixer.filterMoved(Perform, v)
                    onEditingChanged: (editing) => Perform.setMixerEditing("fx.filter", editing)
                }

                Column {
                    Layout.alignment: Qt.AlignTop
                    spacing: 4
                    FxToggle {
                        objectName: "fx.dly"
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: "DLY"
                        on: rack.m.delayEnabled
                        onClicked: Mixer.delaySwitch(Perform, rack.m.delayEnabled)
                    }
                    Row {
                        spacing: 6
                        Knob {
                            objectName: "fx.dly.time"
                            label: "TIME"
                            value: Mixer.delayTimePosition(rack.m.delayTimeMs)
                            defaultValue: 0.7588994894352697
                            tint: Theme.warn
                            size: 28
                            display: (v) => Mixer.msText(Mixer.delayTimeMs(v))
                            onMoved: (v) => Mixer.delayKnob(Perform, "time", v)
                            onEditingChanged: (editing) => Perform.setMixerEditing("fx.dly.time", editing)
                        }
                        Knob {
                            objectName: "fx.dly.fdbk"
                            label: "FDBK"
                            value: Mixer.delayFeedbackPosition(rack.m.delayFeedback)
                            defaultValue: 0.3684210526315789
                            tint: Theme.warn
                            size: 28
                            display: (v) => Mixer.feedbackText(v)
                            onMoved: (v) => Mixer.delayKnob(Perform, "fdbk", v)
                            onEditingChanged: (editing) => Perform.setMixerEditing("fx.dly.fdbk", editing)
                        }
                        Knob {
                            objectName: "fx.dly.mix"
                            label: "MIX"
                            value: rack.m.delayMix
                            defaultValue: 0.2
                            tint: Theme.warn
                            size: 28
                            display: (v) => Mixer.percentText(v)
                            onMoved: (v) => Mixer.delayKnob(Perform, "mix", v)
                            onEditingChanged: (editing) => Perform.setMixerEditing("fx.dly.mix", editing)
                        }
                    }
                }

                Column {
                    Layout.alignment: Qt.AlignTop
                    spacing: 4
                    FxToggle {
                        objectName: "fx.rev"
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: "REV"
                        on: rack.m.reverbEnabled
                        onClicked: Mixer.reverbSwitch(Perform, rack.m.reverbEnabled)
                    }
                    Row {
                        spacing: 6
                        Repeater {
                            model: [
                                { key: "mix", label: "MIX", field: "reverbMix", reset: 0.2 },
                                { key: "room", label: "ROOM", field: "reverbRoom", reset: 0.5 },
                                { key: "damp", label: "DAMP", field: "reverbDamping", reset: 0.4 }
                            ]
                            delegate: Knob {
                                required property var modelData
                                objectName: "fx.rev." + modelData.key
                                label: modelData.label
                                value: rack.m[modelData.field]
                                defaultValue: modelData.reset
                                tint: Theme.good
                                size: 28
                                display: (v) => Mixer.percentText(v)
                                onMoved: (v) => Mixer.reverbKnob(Perform, modelData.key, v)
                                onEditingChanged: (editing) => Perform.setMixerEditing("fx.rev." + modelData.key, editing)
                            }
                        }
                    }
                }
            }

            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 1
                color: Theme.stroke
            }

            RowLayout {
                Layout.alignment: Qt.AlignHCenter
                spacing: 8

                FxSwitchKnob {
                    name: "fx.flg"
                    Layout.alignment: Qt.AlignTop
                    title: "FLG"
                    on: rack.m.flangerEnabled
                    knobLabel: "AMT"
                    position: rack.m.flangerMix
                    defaultPosition: 0.5
                    tint: Theme.accentB
                    display: (v) => Mixer.percentText(v)
                    editingKey: "fx.flg.mix"
                    onSwitched: Mixer.flangerSwitch(Perform, rack.m.flangerEnabled)
                    onMoved: (v) => Mixer.flangerMix(Perform, v)
                }
                FxSwitchKnob {
                    name: "fx.phs"
                    Layout.alignment: Qt.AlignTop
                    title: "PHS"
                    on: rack.m.phaserEnabled
                    knobLabel: "AMT"
                    position: rack.m.phaserMix
                    defaultPosition: 0.5
                    tint: Theme.accentB
                    display: (v) => Mixer.percentText(v)
                    editingKey: "fx.phs.mix"
                    onSwitched: Mixer.phaserSwitch(Perform, rack.m.phaserEnabled)
                    onMoved: (v) => Mixer.phaserMix(Perform, v)
                }
                FxSwitchKnob {
                    name: "fx.roll"
                    Layout.alignment: Qt.AlignTop
                    title: "ROLL"
                    on: rack.m.rollEnabled
                    knobLabel: "SIZE"
                    position: Mixer.rollPosition(rack.m.rollPeriodMs)
                    defaultPosition: 0.46808510638297873
                    tint: Theme.warn
                    display: (v) => Mixer.msText(Mixer.rollPeriodMs(v))
                    editingKey: "fx.roll.size"
                    onSwitched: Mixer.rollSwitch(Perform, rack.m.rollEnabled)
                    onMoved: (v) => Mixer.rollSize(Perform, v)
                }
                FxSwitchKnob {
                    name: "fx.gate"
                    Layout.alignment: Qt.AlignTop
                    title: "GATE"
                    on: rack.m.gaterEnabled
                    knobLabel: "RATE"
                    position: Mixer.gaterPosition(rack.m.gaterRateHz)
                    defaultPosition: 0.2
                    tint: Theme.warn
                    display: (v) => Mixer.hzText(Mixer.gaterRateHz(v))
                    editingKey: "fx.gate.rate"
                    onSwitched: Mixer.gaterSwitch(Perform, rack.m.gaterEnabled)
                    onMoved: (v) => Mixer.gaterRate(Perform, v)
                }
            }
        }
    }
}
