import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TorvexDJ.Shell
import TorvexDJ.Settings

// The settings window's content: six tabs, opened on the one last chosen
// ("ui.settingsTab"; an unknown value opens Audio), over the window's own
// SettingsModel, which polls from the moment the content is shown until it
// goes away with the window. The height follows the selected tab. The
// copilot and voice tabs belong to the assistants: the application hands
// them in (voicePage, copilotPage); without them each is a labelled box.
Rectangle {
    id: root
    objectName: "settingsRoot"
    readonly property var tabs: [
        { id: "audio", label: "Audio", symbol: "hifispeaker.fill" },
        { id: "library", label: "Library", symbol: "music.note.list" },
        { id: "midi", label: "MIDI", symbol: "pianokeys" },
        { id: "ui", label: "UI", symbol: "rectangle.3.group" },
        { id: "copilot", label: "Copilot", symbol: "sparkles" },
        { id: "voice", label: "Voice", symbol: "music.microphone" }
    ]
    readonly property string selectedTab: {
        const stored = Prefs.revision >= 0 ? Prefs.stringValue("ui.settingsTab", "audio") : "audio"
        for (let i = 0; i < tabs.length; ++i) {
            if (tabs[i].id === stored)
                return stored
        }
        return "audio"
    }
    property alias settings: model
    property Component voicePage: null
    property Component copilotPage: null

    implicitWidth: 620
    implicitHeight: tabBar.implicitHeight + 8 + (page.item ? (page.item as Item).implicitHeight : 0)
    color: Theme.bg

    SettingsModel {
        id: model
        objectName: "settingsModel"
    }
    Component.onCompleted: model.startPolling()
    Component.onDestruction: model.stopPolling()

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        TabBar {
            id: tabBar
            objectName: "settings.tabs"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 8
            spacing: 4
            currentIndex: {
                for (let i = 0; i < root.tabs.length; ++i) {
                    if (root.tabs[i].id === root.selectedTab)
                        return i
                }
                return 0
            }
            background: Item {}
            Repeater {
                model: root.tabs
                TabLabel {
                    required property var modelData
                    objectName: "settings.tab." + modelData.id
                    text: modelData.label
                    symbol: modelData.symbol
                    tabId: modelData.id
                    current: root.selectedTab === modelData.id
                    onClicked: Prefs.setValue("ui.settingsTab", modelData.id)
                }
            }
        }
        Loader {
            id: page
            objectName: "settings.page"
            Layout.fillWidth: true
            Layout.fillHeight: true
            sourceComponent: {
                switch (root.selectedTab) {
                case "library": return libraryTab
                case "midi": return midiTab
                case "ui": return uiTab
                case "copilot": return root.copilotPage !== null ? root.copilotPage : copilotTab
                case "voice": return root.voicePage !== null ? root.voicePage : voiceTab
                default: return audioTab
                }
            }
        }
    }

    Component {
        id: audioTab
        AudioSettingsTab { settings: model }
    }
    Component {
        id: libraryTab
        LibrarySettingsTab {}
    }
    Component {
        id: uiTab
        UiSettingsTab {}
    }
    Component {
        id: midiTab
        MidiSettingsTab { settings: model }
    }
    Component {
        id: copilotTab
        TabBox { name: "CopilotSettingsTab" }
    }
    Component {
        id: voiceTab
        TabBox { name: "VoiceSettingsTab" }
    }
}
