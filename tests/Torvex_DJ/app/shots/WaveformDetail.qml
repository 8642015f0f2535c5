import QtQuick
import Torvex
import TorvexDJ

// Deck A's detail waveform at 600 x 62 with the grid of its tempo, over
// its overview strip.
Rectangle {
    property string side: "a"
    implicitWidth: 620
    implicitHeight: 118
    color: Theme.bg
    Column {
        x: 10
        y: 10
        spacing: 8
        WaveformView {
            objectName: "detail"
            width: 600
            height: 62
            style: "detail"
            waveform: App.deckA.waveform
            progress: App.deckA.progress
            barColor: Theme.accent
            duration: App.deckA.waveformDuration
            bpm: App.deckA.waveformBpm
            firstBeat: App.deckA.waveformFirstBeat
        }
        WaveformView {
            objectName: "overview"
            width: 600
            height: 26
            style: "overview"
            waveform: App.deckA.waveform
            progress: App.deckA.progress
            barColor: Theme.accent
            loopLo: App.deckA.loopLo
            loopHi: App.deckA.loopHi
        }
    }
}
