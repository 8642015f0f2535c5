import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TorvexDJ.Shell
import TorvexDJ.Settings

// Where recorded sets go and in which format, as the core stores them. Read
// each time the section is shown and after every save; a failed save shows
// its error and keeps the values shown.
SettingsSection {
    id: section
    title: "Recording"
    property alias state: config
    property alias folderPicker: picker

    RecordingSettings {
        id: config
        objectName: "recordingSettings"
    }
    Component.onCompleted: config.load()
    FolderPicker {
        id: picker
        title: "Use for Recordings"
        acceptLabel: "Use for Recordings"
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        SymbolIcon {
            Layout.preferredWidth: 11
            Layout.preferredHeight: 11
            name: "folder.fill"
            color: Theme.accent
        }
        Label {
            objectName: "recording.folder"
            Layout.fillWidth: true
            text: config.effectiveDirectory === "" ? "\u2014" : config.effectiveDirectory
            color: Theme.text
            font.family: "DejaVu Sans Mono"
            font.pixelSize: 11
            elide: Text.ElideMiddle
        }
        Button {
            objectName: "recording.choose"
            text: "Choose\u2026"
            onClicked: picker.pick((url) => config.chooseFolder(url))
        }
        Button {
            objectName: "recording.reset"
            visible: config.hasDirectory
            text: "Reset"
            hoverEnabled: true
            property string tooltip: "Back to the default (app data \u25b8 Recordings)"
            ToolTip.text: tooltip
            ToolTip.visible: hovered
            ToolTip.delay: 600
            onClicked: config.reset()
        }
    }
    SettingsPicker {
        name: "recording.format"
        title: "Format"
        options: [
            { text: "WAV (24-bit master)", value: "wav" },
            { text: "WAV + AAC (.m4a encode after stop)", value: "wav+aac" }
        ]
        selection: config.format
        onPicked: (value) => config.pickFormat(value)
    }
    NoteLabel {
        text: "Sets record from the master bus with automatic chapters \u2014 embedded ID3 chapters plus .cue and YouTube-timestamps sidecars."
    }
    NoteLabel {
        objectName: "recording.error"
        visible: config.error !== ""
        symbol: "exclamationmark.triangle"
        color: Theme.warn
        text: config.error
    }
}
