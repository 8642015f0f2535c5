import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TorvexDJ.Shell
import TorvexDJ.Settings
import TorvexDJ.Assistants

// The Voice tab: MC Torvex Mane's speech provider, engine, voice and speed,
// the provider's key, the wake word and a test line. Everything typed stays
// in the tab until "Save"; the key and the wake word take effect at once.
// Read each time the tab is shown and after each account change.
ScrollView {
    id: tab
    property alias state: voice
    readonly property var modes: [
        { id: "system", label: "System" },
        { id: "quillon", label: "Quillon" },
        { id: "openai", label: "OpenAI-compatible" },
        { id: "elevenlabs", label: "ElevenLabs" }
    ]
    readonly property var engines: [
        { id: "elevenlabs", label: "ElevenLabs (premium)" },
        { id: "kokoro", label: "Kokoro (included)" },
        { id: "vibevoice", label: "VibeVoice (staged 3090)" }
    ]
    readonly property bool gateway: voice.mode === "quillon"
    readonly property bool endpointMode: voice.mode === "openai" || voice.mode === "elevenlabs"

    implicitWidth: 620
    implicitHeight: Math.min(620, column.implicitHeight + 32)
    contentWidth: availableWidth
    contentHeight: column.implicitHeight + 32
    clip: true
    ScrollBar.vertical.policy: ScrollBar.AsNeeded

    VoiceSettingsModel {
        id: voice
        objectName: "voiceSettingsModel"
    }
    Component.onCompleted: voice.load()

    ColumnLayout {
        id: column
        x: 16
        y: 16
        width: tab.availableWidth - 32
        spacing: 10

        SettingsSection {
            title: "Voice"
            NoteLabel { text: "MC Torvex Mane's voice for announcements." }
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Label { text: "Provider"; color: Theme.text; font.pixelSize: 12; Layout.preferredWidth: 70 }
                Segmented {
                    objectName: "voice.provider"
                    Layout.fillWidth: true
                    choices: tab.modes.map(m => m.id)
                    labels: tab.modes.map(m => m.label)
                    value: voice.mode
                    onPicked: (choice) => voice.mode = choice
                }
            }
            RowLayout {
                visible: tab.gateway
                Layout.fillWidth: true
                spacing: 8
                Label { text: "Engine"; color: Theme.text; font.pixelSize: 12; Layout.preferredWidth: 70 }
                Segmented {
                    objectName: "voice.engine"
                    Layout.fillWidth: true
                    choices: tab.engines.map(e => e.id)
                    labels: tab.engines.map(e => e.label)
                    value: voice.quillonEngine
                    onPicked: (choice) => voice.quillonEngine = choice
                }
            }
            SettingsPicker {
                visible: tab.gateway
                name: "voice.voicePicker"
                title: "Voice"
                options: voice.quillonVoiceOptions
                selection: voice.quillonVoice
                onPicked: (value) => voice.quillonVoice = value
            }
            NoteLabel {
                visible: tab.gateway
                objectName: "voice.engineHelp"
                text: voice.engineHelp
            }
            VoiceField {
                visible: tab.endpointMode
                name: "voice.endpoint"
                title: "Endpoint"
                prompt: voice.endpointPrompt
                value: voice.endpoint
                onEdited: (text) => voice.endpoint = text
            }
            VoiceField {
                visible: tab.endpointMode
                name: "voice.model"
                title: "Model"
                prompt: voice.modelPrompt
                value: voice.model
                onEdited: (text) => voice.model = text
            }
            VoiceField {
                visible: !tab.gateway
                name: "voice.voice"
                title: "Voice"
                prompt: voice.voicePrompt
                value: voice.voice
                onEdited: (text) => voice.voice = text
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 10
                Label { text: "Speed"; color: Theme.textDim; font.pixelSize: 11 }
                Slider {
                    objectName: "voice.speed"
                    Layout.fillWidth: true
                    from: 0.5
                    to: 2.0
                    stepSize: 0.05
                    snapMode: Slider.SnapAlways
                    value: voice.speed
                    onMoved: voice.speed = Math.round(value * 20) / 20
                }
                Label {
                    objectName: "voice.speedValue"
                    Layout.preferredWidth: 44
                    horizontalAlignment: Text.AlignRight
                    text: voice.speed.toFixed(2) + "\u00d7"
                    color: Theme.text
                    font.family: "DejaVu Sans Mono"
                    font.pixelSize: 11
                }
            }
            RowLayout {
                spacing: 8
                Button {
                    objectName: "voice.save"
                    text: "Save"
                    onClicked: voice.saveConfig()
                }
                Label {
                    objectName: "voice.saveStatus"
                    visible: voice.saveStatus !== undefined
                    text: visible ? voice.saveStatus : ""
                    color: Theme.good
                    font.pixelSize: 11
                }
            }
            NoteLabel {
                visible: !tab.gateway
                objectName: "voice.modeHelp"
                text: voice.modeHelp
            }
        }

        SettingsSection {
            title: "Wake Word"
            SettingsToggle {
                id: wakeToggle
                objectName: "voice.wake"
                text: "Hands-free \"Hey Torvex\" \u2014 always listening"
                checked: voice.wakeEnabled
                // Shows what the wake word reports; a flip only asks for it.
                onToggled: {
                    const wanted = checked
                    checked = Qt.binding(() => voice.wakeEnabled)
                    voice.setWake(wanted)
                }
            }
            RowLayout {
                spacing: 6
                Rectangle {
                    objectName: "voice.wakeDot"
                    property string role: voice.wakeRunning ? "good" : voice.wakeError !== undefined ? "warn" : "textDim"
                    implicitWidth: 6
                    implicitHeight: 6
                    radius: 3
                    color: role === "good" ? Theme.good : role === "warn" ? Theme.warn : Theme.textDim
                }
                Label {
                    objectName: "voice.wakeStatus"
                    Layout.fillWidth: true
                    text: voice.wakeStatusLine
                    color: Theme.textDim
                    font.pixelSize: 11
                    wrapMode: Text.WordWrap
                }
            }
            NoteLabel {
                text: "MC Torvex Mane answers to \u201cHey Torvex\u201d, \u201cHey DJ\u201d, and \u201cTorvex Mane\u201d. Detection runs inside the engine on this computer (openWakeWord models, no network) \u2014 a wake phrase opens the same command capture as the mic button and the transcript goes straight to MC Torvex Mane. While the booth mic is capturing, or MC Torvex Mane is on the announce mic, detection pauses so nobody triggers themselves."
            }
        }

        QuillonAccountSection {
            visible: tab.gateway
            active: tab.gateway
            Layout.fillWidth: true
            onAccountChanged: voice.load()
        }

        SettingsSection {
            visible: tab.endpointMode
            title: "API Key"
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                TextField {
                    objectName: "voice.keyField"
                    Layout.fillWidth: true
                    echoMode: TextInput.Password
                    placeholderText: voice.keyPresent ? "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022 (stored)" : "key\u2026"
                    text: voice.apiKey
                    onTextEdited: voice.apiKey = text
                    font.pixelSize: 12
                }
                Button {
                    objectName: "voice.saveKey"
                    text: "Save Key"
                    enabled: voice.canSaveKey
                    onClicked: voice.saveKey()
                }
                Button {
                    objectName: "voice.clearKey"
                    text: "Clear"
                    enabled: voice.keyPresent
                    onClicked: voice.clearKey()
                }
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 6
                Rectangle {
                    implicitWidth: 6
                    implicitHeight: 6
                    radius: 3
                    color: voice.keyPresent ? Theme.good : Theme.textDim
                }
                Label {
                    objectName: "voice.keyNote"
                    text: voice.keyPresent ? "A key is stored in the system keyring. It is never displayed or logged."
                                           : "No key stored. Stored keys live in the system keyring only."
                    color: Theme.textDim
                    font.pixelSize: 11
                }
                Label {
                    objectName: "voice.keyStatus"
                    visible: voice.keyStatus !== undefined
                    Layout.fillWidth: true
                    text: visible ? voice.keyStatus : ""
                    color: Theme.good
                    font.pixelSize: 11
                    wrapMode: Text.WordWrap
                }
            }
        }

        SettingsSection {
            title: "Test"
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Button {
                    objectName: "voice.test"
                    text: "Test Voice"
                    enabled: !voice.testing
                    onClicked: voice.testVoice()
                }
                Label {
                    objectName: "voice.testStatus"
                    visible: voice.testStatus !== undefined
                    Layout.fillWidth: true
                    text: visible ? voice.testStatus : ""
                    color: text.startsWith("Failed") ? Theme.warn : Theme.textDim
                    font.pixelSize: 11
                    wrapMode: Text.WordWrap
                }
            }
            NoteLabel {
                objectName: "voice.testNote"
                text: voice.testHelp
            }
        }
    }
}
