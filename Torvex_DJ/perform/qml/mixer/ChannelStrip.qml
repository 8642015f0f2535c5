import QtQuick
import QtQuick.Controls
import TorvexDJ.Shell
import TorvexDJ.Perform

// One deck's column of the mixer: letter, trim, the three EQ bands with
// their kills, the headphone cue and the fader beside its meter. Every
// value comes from the application model and goes back through it.
Column {
    id: strip
    property string side: "a"
    readonly property string letter: side.toUpperCase()
    readonly property var m: Perform.mixer
    readonly property color deckColor: side === "a" ? Theme.accent : side === "b" ? Theme.accentB
                                       : side === "c" ? Theme.warn : Theme.good
    readonly property real peak: {
        const vu = Perform.vu
        return side === "a" ? vu.deckAPeak : vu.deckBPeak
    }

    objectName: "ch" + letter
    width: 74
    spacing: 5

    Label {
        anchors.horizontalCenter: parent.horizontalCenter
        text: strip.letter
        color: strip.deckColor
        font.pixelSize: 11
        font.weight: Font.Black
    }

    Knob {
        objectName: "ch" + strip.letter + ".trim"
        anchors.horizontalCenter: parent.horizontalCenter
        label: "TRIM"
        value: Mixer.trimPosition(strip.m[strip.side + "TrimDb"])
        defaultValue: 0.5
        bipolar: true
        tint: strip.deckColor
        size: 32
        display: (v) => Mixer.trimText(v)
        onMoved: (v) => Mixer.trim(Perform, strip.side, v)
        onEditingChanged: (editing) => Perform.setMixerEditing("ch" + strip.letter + ".trim", editing)
    }

    Repeater {
        model: [
            { band: "high", label: "HI", field: "EqHigh", kill: "HighKill" },
            { band: "mid", label: "MID", field: "EqMid", kill: "MidKill" },
            { band: "low", label: "LOW", field: "EqLow", kill: "LowKill" }
        ]
        delegate: Column {
            required property var modelData
            readonly property bool killed: strip.m[strip.side + modelData.kill]
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 3
            Knob {
                objectName: "ch" + strip.letter + ".eq." + modelData.band
                anchors.horizontalCenter: parent.horizontalCenter
                label: modelData.label
                value: strip.m[strip.side + modelData.field]
                defaultValue: 0.5
                bipolar: true
                tint: parent.killed ? Theme.textDim : strip.deckColor
                size: 32
                display: (v) => Mixer.eqText(v)
                onMoved: (v) => Mixer.eq(Perform, strip.side, modelData.band, v)
                onEditingChanged: (editing) => Perform.setMixerEditing("ch" + strip.letter + ".eq." + modelData.band, editing)
            }
            KillButton {
                objectName: "ch" + strip.letter + ".kill." + modelData.band
                anchors.horizontalCenter: parent.horizontalCenter
                killed: parent.killed
                onClicked: Mixer.kill(Perform, strip.side, modelData.band)
            }
        }
    }

    AbstractButton {
        id: cue
        objectName: "ch" + strip.letter + ".cue"
        readonly property bool on: strip.m[strip.side + "Cue"]
        anchors.horizontalCenter: parent.horizontalCenter
        implicitWidth: 36
        implicitHeight: 18
        hoverEnabled: true
        ToolTip.visible: hovered
        ToolTip.delay: 600
        ToolTip.text: "Headphone cue"
        onClicked: Mixer.headphoneCue(Perform, strip.side)
        background: Rectangle {
            radius: height / 2
            color: cue.on ? Theme.accentB : Theme.panel
            border.width: 1
            border.color: cue.on ? Theme.accentB : Theme.stroke
        }
        contentItem: Item {
            SymbolIcon {
                anchors.centerIn: parent
                width: 11
                height: 11
                name: "headphones"
                color: cue.on ? "black" : Theme.textDim
            }
        }
    }

    Item {
        anchors.horizontalCenter: parent.horizontalCenter
        width: 44
        height: 84
        Row {
            anchors.centerIn: parent
            spacing: 5
            VuBar {
                objectName: "ch" + strip.letter + ".meter"
                width: 6
                height: 84
                level: strip.peak
                tint: strip.deckColor
            }
            Slider {
                objectName: "ch" + strip.letter + ".volume"
                anchors.verticalCenter: parent.verticalCenter
                width: 24
                height: 80
                orientation: Qt.Vertical
                from: 0
                to: 1
                value: strip.m[strip.side + "Volume"]
                palette.highlight: strip.deckColor
                palette.dark: strip.deckColor
                onMoved: Mixer.deckVolume(Perform, strip.side, value)
                onPressedChanged: Perform.setMixerEditing("ch" + strip.letter + ".volume", pressed)
            }
        }
    }
}
