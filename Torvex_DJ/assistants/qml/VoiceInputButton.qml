import QtQuick
import QtQuick.Controls
import TorvexDJ.Shell
import TorvexDJ.Assistants

// The microphone button of the copilot's input row: a press starts
// dictation, the next press stops it and hands the transcript on. While
// listening the disc turns to the accent and a ring pulses with the level.
AbstractButton {
    id: button
    // The dictation object (listening, level, press(), transcribed()).
    property var voice: null
    property bool disabled: false
    readonly property bool listening: voice !== null && voice.listening
    property string tooltip: listening ? "Stop dictating (or just stop talking)" : "Speak to MC Torvex Mane"
    signal transcript(string text)

    implicitWidth: 28
    implicitHeight: 28
    enabled: !disabled
    hoverEnabled: true
    Accessible.name: listening ? "Stop dictating" : "Dictate to MC Torvex Mane"
    ToolTip.visible: hovered
    ToolTip.delay: 600
    ToolTip.text: tooltip
    onClicked: if (voice !== null) voice.press()

    Connections {
        target: button.voice
        ignoreUnknownSignals: true
        function onTranscribed(text) { button.transcript(text) }
    }

    background: Item {}
    contentItem: Item {
        Rectangle {
            objectName: "dictation.disc"
            anchors.centerIn: parent
            width: 28
            height: 28
            radius: 14
            color: button.listening ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.22) : Theme.panelHi
            border.width: button.listening ? 1.5 : 1
            border.color: button.listening ? Theme.accent : Theme.stroke
        }
        Rectangle {
            objectName: "dictation.pulse"
            visible: button.listening
            anchors.centerIn: parent
            width: 28
            height: 28
            radius: 14
            color: "transparent"
            border.width: 2
            border.color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.55)
            scale: 1 + 0.35 * (button.voice !== null ? button.voice.level : 0)
            Behavior on scale {
                NumberAnimation { duration: 120; easing.type: Easing.OutQuad }
            }
        }
        SymbolIcon {
            objectName: "dictation.icon"
            anchors.centerIn: parent
            width: 12
            height: 12
            name: button.listening ? "mic.fill" : "mic"
            color: button.listening ? Theme.accent : Theme.textDim
        }
    }
}
