import QtQuick
import QtQuick.Controls
import TorvexDJ.Shell
import TorvexDJ.Assistants

// The announcer-voice menu of the copilot's footer: the gateway's three
// engines, one row per voice, then the system voice; the row of the stored
// voice carries the check mark.
Menu {
    id: voiceMenu
    property var panelState

    Instantiator {
        model: voiceMenu.panelState ? voiceMenu.panelState.voiceSections : []
        delegate: Instantiator {
            id: section
            required property var modelData
            required property int index
            readonly property var rows: [{ header: true, label: modelData.header }].concat(
                modelData.voices.map(v => ({ header: false, label: v.label, id: v.id })))
            readonly property int offset: voiceMenu.panelState.voiceSections.slice(0, index)
                                              .reduce((n, s) => n + s.voices.length + 1, 0)
            model: rows
            delegate: MenuItem {
                required property var modelData
                readonly property bool selected: !modelData.header && voiceMenu.panelState.voiceProvider === "openai"
                                                 && voiceMenu.panelState.voiceModel === section.modelData.model
                                                 && voiceMenu.panelState.voiceId === modelData.id
                text: modelData.label
                enabled: !modelData.header
                font.bold: modelData.header
                font.pixelSize: modelData.header ? 10 : 12
                checkable: false
                icon.source: selected ? "qrc:/qt/qml/TorvexDJ/Shell/icons/checkmark.svg" : ""
                icon.color: Theme.accent
                onTriggered: voiceMenu.panelState.selectQuillonVoice(section.modelData.model, modelData.id)
            }
            onObjectAdded: (i, object) => voiceMenu.insertItem(section.offset + i, object)
            onObjectRemoved: (i, object) => voiceMenu.removeItem(object)
        }
    }
    MenuSeparator {}
    MenuItem {
        readonly property bool selected: voiceMenu.panelState !== undefined && voiceMenu.panelState !== null
                                         && voiceMenu.panelState.voiceProvider === "system"
        text: "System voice"
        icon.source: selected ? "qrc:/qt/qml/TorvexDJ/Shell/icons/checkmark.svg" : ""
        icon.color: Theme.accent
        onTriggered: voiceMenu.panelState.selectSystemVoice()
    }
}
