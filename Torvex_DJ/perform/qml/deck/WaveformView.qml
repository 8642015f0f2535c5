import QtQuick
import TorvexDJ.Shell
import TorvexDJ.Perform

// A track's peaks, overview or detail, on a rounded panelHi background.
// It only draws; the deck view hands it every input.
Rectangle {
    id: view
    property alias waveform: item.waveform
    property alias progress: item.progress
    property alias barColor: item.color
    property alias style: item.style
    property alias duration: item.duration
    property alias bpm: item.bpm
    property alias firstBeat: item.firstBeat
    property alias windowSeconds: item.windowSeconds
    property alias loopLo: item.loopLo
    property alias loopHi: item.loopHi
    readonly property int drawnRects: item.drawnRects

    radius: 5
    color: Theme.panelHi

    WaveformItem {
        id: item
        anchors.fill: parent
        windowSeconds: 6
    }
}
