import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TorvexDJ.Shell
import TorvexDJ.Perform

// The tempo fader and its range. The fader position and the range live in
// the deck view (`host.pitch`, `host.rangePct`); this row keeps them and
// the channel's rate in step: a fader move or a range change sends a rate,
// a rate changed elsewhere moves the fader. The thresholds of both
// directions stop the echo.
RowLayout {
    id: row
    property var host
    property string side: "a"
    property color deckColor: Theme.accent
    readonly property string letter: side.toUpperCase()
    readonly property real channelRate: {
        const mixer = Perform.mixer
        return side === "a" ? mixer.aRate : side === "b" ? mixer.bRate : 1.0
    }

    spacing: 10

    function hydrate(rate) {
        const p = DeckLogic.pitchHydrate(rate, host.rangePct, host.pitch)
        if (p !== undefined)
            host.pitch = p
    }
    Component.onCompleted: hydrate(channelRate)
    onChannelRateChanged: hydrate(channelRate)

    Connections {
        target: row.host
        function onPitchChanged() {
            const rate = DeckLogic.pitchFaderMoved(row.host.pitch, row.host.rangePct, row.channelRate)
            if (rate !== undefined)
                Perform.setRate(row.side, rate)
        }
        function onRangePctChanged() {
            // The rate goes first, so the fader's own change finds it sent.
            const p = Math.min(Math.max(row.host.pitch, -1), 1)
            Perform.setRate(row.side, DeckLogic.pitchRate(p, row.host.rangePct))
            if (p !== row.host.pitch)
                row.host.pitch = p
        }
    }

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 2
        RowLayout {
            Layout.fillWidth: true
            Label {
                text: "PITCH"
                color: Theme.textDim
                font.pixelSize: 9
                font.bold: true
            }
            Item { Layout.fillWidth: true }
            Label {
                objectName: "deck" + row.letter + ".pitchLabel"
                text: DeckLogic.pitchLabel(row.host.pitch, row.host.rangePct)
                color: row.deckColor
                font.pixelSize: 11
                font.bold: true
                font.family: "DejaVu Sans Mono"
                MouseArea {
                    anchors.fill: parent
                    onDoubleClicked: {
                        Perform.setRate(row.side, 1.0)
                        row.host.pitch = 0
                    }
                }
            }
        }
        Slider {
            id: fader
            objectName: "deck" + row.letter + ".pitchFader"
            Layout.fillWidth: true
            Layout.preferredHeight: 18
            from: -1
            to: 1
            value: row.host.pitch
            palette.highlight: row.deckColor
            palette.dark: row.deckColor
            onMoved: row.host.pitch = value
            onPressedChanged: Perform.setMixerEditing("ch" + row.letter + ".pitch", pressed)
        }
    }
    Segmented {
        objectName: "deck" + row.letter + ".range"
        Layout.preferredWidth: 108
        choices: [8, 16, 50]
        value: row.host.rangePct
        tint: row.deckColor
        onPicked: (choice) => row.host.rangePct = choice
    }
}
