import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TorvexDJ.Shell
import TorvexDJ.Settings

// The MIDI learn sheet, modal over the settings window: listen to one port
// (or any), move one control, pick an action and a deck, assign. "Done",
// Escape and the sheet's end with its window all end the core's learn
// session this sheet started (once).
Dialog {
    id: sheet
    objectName: "learnSheet"
    property alias ports: learn.ports
    property alias rules: learn

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    closePolicy: Popup.CloseOnEscape
    padding: 0
    width: 480
    background: Rectangle {
        color: Theme.bg
        radius: 10
        border.width: 1
        border.color: Theme.stroke
    }
    onClosed: learn.close()

    MidiLearnSheetModel {
        id: learn
        objectName: "learnModel"
        onDismissed: sheet.close()
    }

    contentItem: ColumnLayout {
        spacing: 12

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 16
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            spacing: 6
            SymbolIcon {
                Layout.preferredWidth: 13
                Layout.preferredHeight: 13
                name: "dot.radiowaves.left.and.right"
                color: Theme.text
            }
            Label {
                text: "MIDI Learn"
                color: Theme.text
                font.pixelSize: 13
                font.bold: true
            }
            Item {
                Layout.fillWidth: true
            }
            Button {
                objectName: "learn.done"
                text: "Done"
                onClicked: learn.close()
            }
        }

        SettingsSection {
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            title: "1 \u00b7 Listen"
            SettingsPicker {
                name: "learn.controller"
                title: "Controller"
                options: learn.controllerChoices
                selection: learn.device
                onPicked: (value) => learn.device = value
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Button {
                    objectName: "learn.start"
                    text: learn.listening ? "Restart Listening" : "Start Listening"
                    onClicked: learn.start()
                }
                NoteLabel {
                    objectName: "learn.listening"
                    visible: learn.listening
                    symbol: "waveform.path"
                    color: Theme.accent
                    wrap: false
                    text: "Move ONE control on the controller\u2026"
                }
                Item {
                    Layout.fillWidth: true
                }
            }
            RowLayout {
                visible: learn.hasCaptured
                Layout.topMargin: 2
                Layout.bottomMargin: 2
                spacing: 8
                SymbolIcon {
                    Layout.preferredWidth: 14
                    Layout.preferredHeight: 14
                    name: "checkmark.circle.fill"
                    color: Theme.good
                }
                ColumnLayout {
                    spacing: 1
                    Label {
                        objectName: "learn.captured"
                        text: learn.capturedLine
                        color: Theme.text
                        font.family: "DejaVu Sans Mono"
                        font.pixelSize: 12
                    }
                    Label {
                        objectName: "learn.capturedDetail"
                        text: learn.capturedDetail
                        color: Theme.textDim
                        font.pixelSize: 10
                    }
                }
            }
            NoteLabel {
                objectName: "learn.waiting"
                visible: learn.listening && !learn.hasCaptured
                text: "Nothing captured yet. Unmapped controllers connect within ~2 s of starting."
            }
        }

        SettingsSection {
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.bottomMargin: 16
            title: "2 \u00b7 Assign"
            SettingsPicker {
                name: "learn.action"
                title: "Action"
                options: learn.actionChoices
                selection: learn.actionIndex
                onPicked: (value) => learn.actionIndex = value
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Label {
                    text: "Deck"
                    color: Theme.text
                    font.pixelSize: 12
                    Layout.preferredWidth: 130
                }
                Segmented {
                    objectName: "learn.deck"
                    Layout.preferredWidth: 270
                    choices: ["focused", "a", "b"]
                    labels: ["Focused deck", "Deck A", "Deck B"]
                    value: learn.deck
                    onPicked: (choice) => learn.deck = choice
                }
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Button {
                    objectName: "learn.assign"
                    Layout.alignment: Qt.AlignVCenter
                    text: "Assign to Captured Control"
                    enabled: learn.hasCaptured
                    onClicked: learn.assign()
                }
                Label {
                    objectName: "learn.status"
                    visible: learn.status !== null && learn.status !== undefined
                    Layout.fillWidth: true
                    text: visible ? learn.status : ""
                    color: learn.statusIsError ? Theme.warn : Theme.good
                    font.pixelSize: 11
                    wrapMode: Text.WordWrap
                }
            }
            NoteLabel {
                text: "Assign writes the binding into a user mapping for the device (created from the active map if needed) and loads it immediately. Same control = replace, never duplicate."
            }
        }
    }
}
