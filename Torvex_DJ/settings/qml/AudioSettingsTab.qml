import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TorvexDJ.Shell
import TorvexDJ.Settings

// The audio tab: master and headphone outputs switched live through the
// window's SettingsModel, the recording settings, and the engine's own
// statistics, refreshed every second.
Item {
    id: tab
    required property SettingsModel settings
    readonly property var stats: settings.stats
    readonly property bool hasStats: stats !== undefined && stats !== null && stats.bufferFrames !== undefined
    readonly property string defaultName: {
        const list = settings.devices
        for (let i = 0; i < list.length; ++i) {
            if (list[i].isDefault)
                return list[i].name
        }
        return ""
    }
    readonly property string systemDefaultLabel: defaultName === "" ? "System Default" : "System Default (" + defaultName + ")"
    readonly property bool wantsDefaultButStreamElsewhere: {
        if (settings.masterSelection !== null && settings.masterSelection !== undefined)
            return false
        if (!hasStats || stats.mainDevice === undefined)
            return false
        return defaultName === "" || stats.mainDevice !== defaultName
    }

    // The device options after the first: every listed device, then a stored
    // choice the list no longer holds, under its own name.
    function deviceOptions(first, selection) {
        const out = [first]
        const list = settings.devices
        let listed = false
        for (let i = 0; i < list.length; ++i) {
            out.push({ text: list[i].name, value: list[i].name })
            if (list[i].name === selection)
                listed = true
        }
        if (selection !== null && selection !== undefined && !listed)
            out.push({ text: selection, value: selection })
        return out
    }
    function statText(field, suffix) {
        return hasStats ? String(stats[field]) + suffix : "\u2014"
    }

    implicitWidth: 620
    implicitHeight: column.implicitHeight + 32

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 16
        spacing: 10

        SettingsSection {
            title: "Output Devices"
            SettingsPicker {
                name: "audio.master"
                title: "Master output"
                options: tab.deviceOptions({ text: tab.systemDefaultLabel, value: null }, tab.settings.masterSelection)
                selection: tab.settings.masterSelection
                onPicked: (value) => tab.settings.chooseMaster(value)
            }
            SettingsPicker {
                name: "audio.cue"
                title: "Cue (headphones)"
                options: tab.deviceOptions({ text: "None", value: null }, tab.settings.cueSelection)
                selection: tab.settings.cueSelection
                onPicked: (value) => tab.settings.chooseCue(value)
            }
            NoteLabel {
                text: "Switching devices mid-session keeps the decks loaded and playing."
            }
            NoteLabel {
                objectName: "audio.defaultNote"
                visible: tab.wantsDefaultButStreamElsewhere
                symbol: "info.circle"
                color: Theme.warn
                text: "System Default takes effect at the next launch \u2014 the master stream stays on \u201c"
                      + (tab.hasStats && tab.stats.mainDevice !== undefined ? tab.stats.mainDevice : "") + "\u201d until then."
            }
            NoteLabel {
                objectName: "audio.switching"
                visible: tab.settings.switching
                symbol: "arrow.triangle.2.circlepath"
                text: "Switching\u2026"
            }
            NoteLabel {
                objectName: "audio.deviceError"
                visible: tab.settings.deviceError !== ""
                symbol: "exclamationmark.triangle"
                color: Theme.warn
                text: tab.settings.deviceError
            }
        }

        RecordingSettingsSection {}

        SettingsSection {
            title: "Engine"
            GridLayout {
                columns: 2
                columnSpacing: 24
                rowSpacing: 4
                Repeater {
                    model: [
                        { field: "mainDevice", label: "Live master device" },
                        { field: "cueDevice", label: "Live cue device" },
                        { field: "deviceSampleRate", label: "Device sample rate" },
                        { field: "bufferFrames", label: "Buffer" },
                        { field: "callbackCount", label: "Callbacks" },
                        { field: "underruns", label: "Underruns" },
                        { field: "commandOverruns", label: "Command overruns" }
                    ]
                    delegate: Label {
                        required property var modelData
                        required property int index
                        Layout.row: index
                        Layout.column: 0
                        text: modelData.label
                        color: Theme.textDim
                        font.family: "DejaVu Sans Mono"
                        font.pixelSize: 11
                    }
                }
                Repeater {
                    model: ["mainDevice", "cueDevice", "deviceSampleRate", "bufferFrames", "callbackCount",
                            "underruns", "commandOverruns"]
                    delegate: Label {
                        required property string modelData
                        required property int index
                        objectName: "engine." + modelData
                        Layout.row: index
                        Layout.column: 1
                        color: Theme.text
                        font.family: "DejaVu Sans Mono"
                        font.pixelSize: 11
                        text: {
                            switch (modelData) {
                            case "mainDevice":
                                return tab.hasStats && tab.stats.mainDevice !== undefined ? tab.stats.mainDevice : "\u2014"
                            case "cueDevice":
                                return tab.hasStats && tab.stats.cueDevice !== undefined ? tab.stats.cueDevice : "None"
                            case "deviceSampleRate":
                                return tab.hasStats ? String(tab.stats.deviceSampleRate) + " Hz (engine "
                                                      + String(tab.stats.engineSampleRate) + " Hz)" : "\u2014"
                            case "bufferFrames":
                                return tab.statText("bufferFrames", " frames")
                            default:
                                return tab.statText(modelData, "")
                            }
                        }
                    }
                }
            }
        }
    }
}
