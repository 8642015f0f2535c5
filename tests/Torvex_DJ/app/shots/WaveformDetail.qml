import QtQuick
import TorvexDJ.Shell
import TorvexDJ.Perform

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
            waveform: Perform.deckA.waveform
            progress: Perform.deckA.progress
            barColor: Theme.accent
            duration: Perform.deckA.waveformDuration
            bpm: Perform.deckA.waveformBpm
            firstBeat: Perform.deckA.waveformFirstBeat
        }
        WaveformView {
            objectName: "overview"
            width: 600
            height: 26
            style: "overview"
            waveform: Perform.deckA.waveform
            progress: Perform.deckA.progress
            barColor: Theme.accent
            loopLo: Perform.deckA.loopLo
            loopHi: Perform.deckA.loopHi
        }
    }
}
