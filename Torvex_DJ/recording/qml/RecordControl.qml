import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TorvexDJ.Shell
import TorvexDJ.Recording

// The header's record capsule: REC / ON AIR, while recording the clock, the
// level and a dropped-frames warning, and the button that lists the recorded
// sets. It owns the RecordingModel and polls it while it is shown.
Rectangle {
    id: control
    objectName: "rec"
    property alias model: recording
    property alias sessionsView: sessions
    readonly property color red: Theme.standardRed
    property string tooltip: recording.lastError !== "" ? recording.lastError
                             : recording.isRecording ? "Recording the master bus \u2014 click to stop"
                                                     : "Record the set (master bus, 24-bit WAV + chapters)"

    implicitWidth: row.implicitWidth + 16
    implicitHeight: 24
    radius: height / 2
    color: Theme.panel
    border.width: 1
    border.color: recording.isRecording ? Qt.rgba(red.r, red.g, red.b, 0.6) : Theme.stroke

    RecordingModel {
        id: recording
        objectName: "recordingModel"
    }
    Component.onCompleted: {
        recording.poll()
        recording.reschedule()
    }
    Component.onDestruction: recording.stopTimer()

    HoverHandler { id: hover }
    ToolTip.text: tooltip
    ToolTip.visible: hover.hovered && !recordButton.hovered && !sessionsButton.hovered && !droppedHover.hovered
    ToolTip.delay: 600

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        spacing: 6

        AbstractButton {
            id: recordButton
            objectName: "rec.record"
            enabled: !recording.busy
            hoverEnabled: true
            property string tooltip: "Record set (Ctrl+Alt+R)"
            ToolTip.text: tooltip
            ToolTip.visible: hovered
            ToolTip.delay: 600
            onClicked: recording.toggleRecord()
            contentItem: Row {
                spacing: 5
                Rectangle {
                    id: dot
                    objectName: "rec.dot"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 8
                    height: 8
                    radius: 4
                    color: recording.isRecording ? control.red : Qt.rgba(control.red.r, control.red.g, control.red.b, 0.45)
                    // Swings between 1.0 and 0.35 while recording; steady when idle.
                    SequentialAnimation on opacity {
                        running: recording.isRecording
                        loops: Animation.Infinite
                        NumberAnimation { from: 1.0; to: 0.35; duration: 600; easing.type: Easing.InOutQuad }
                        NumberAnimation { from: 0.35; to: 1.0; duration: 600; easing.type: Easing.InOutQuad }
                        onStopped: dot.opacity = 1.0
                    }
                }
                Label {
                    objectName: "rec.label"
                    anchors.verticalCenter: parent.verticalCenter
                    text: recording.isRecording ? "ON AIR" : "REC"
                    color: recording.isRecording ? control.red : Theme.textDim
                    font.pixelSize: 10
                    font.weight: Font.Black
                }
            }
        }
        Label {
            objectName: "rec.clock"
            visible: recording.isRecording
            text: recording.clockText(recording.elapsedMs)
            color: Theme.text
            font.family: "DejaVu Sans Mono"
            font.pixelSize: 11
            font.bold: true
        }
        LevelMeter {
            objectName: "rec.meter"
            visible: recording.isRecording
            Layout.preferredWidth: 42
            Layout.preferredHeight: 6
            level: recording.level
        }
        SymbolIcon {
            objectName: "rec.dropped"
            visible: recording.isRecording && recording.droppedFrames >= 1
            Layout.preferredWidth: 9
            Layout.preferredHeight: 9
            name: "exclamationmark.triangle.fill"
            color: Theme.warn
            property string tooltip: recording.droppedFrames.toFixed(0) + " frames dropped"
            HoverHandler { id: droppedHover }
            ToolTip.text: tooltip
            ToolTip.visible: droppedHover.hovered
        }
        AbstractButton {
            id: sessionsButton
            objectName: "rec.sessions"
            hoverEnabled: true
            property string tooltip: "Recorded sets"
            ToolTip.text: tooltip
            ToolTip.visible: hovered
            ToolTip.delay: 600
            implicitWidth: 12
            implicitHeight: 12
            contentItem: SymbolIcon {
                name: "list.bullet.rectangle"
                color: Theme.textDim
            }
            onClicked: {
                recording.loadSessions()
                sessions.open()
            }
        }
    }

    Shortcut {
        sequence: "Ctrl+Alt+R"
        context: Qt.ApplicationShortcut
        enabled: recordButton.enabled
        onActivated: recording.toggleRecord()
    }

    RecordingSessionsView {
        id: sessions
        model: recording
    }
}
