import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TorvexDJ.Shell
import TorvexDJ.Settings

// The MIDI tab: the input ports the core sees, each with the mapping pinned
// to it (or auto-detection, or none), the loaded mappings with their origin
// and test state, import and export of mapping files, the mappings folder,
// and the learn sheet. Every row follows the window's SettingsModel; every
// action is one core call with a report line that clears itself after 4 s.
Item {
    id: tab
    required property SettingsModel settings
    property alias rules: tabModel
    property alias importPanel: importPicker
    property alias exportPanel: exportPicker

    implicitWidth: 620
    implicitHeight: column.implicitHeight + 32

    MidiSettingsTabModel {
        id: tabModel
        objectName: "midiTabModel"
        settings: tab.settings
    }

    FilePicker {
        id: importPicker
        title: "Import MIDI Mapping"
        nameFilters: ["MIDI mappings (*.toml)"]
    }
    FilePicker {
        id: exportPicker
        save: true
        title: "Export MIDI Mapping"
        nameFilters: []
        folder: tabModel.exportFolder()
    }

    // A badge of the rows: {text, role, tooltip} from the model, or null.
    component StateBadge: Badge {
        property var badge: null
        visible: badge !== null && badge !== undefined
        text: visible ? badge.text : ""
        tooltip: visible ? badge.tooltip : ""
        tint: visible ? Theme[badge.role] : Theme.accent
        fillOpacity: 0.16
        font.weight: Font.Bold
    }

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 16
        spacing: 10

        SettingsSection {
            title: "Controllers"
            NoteLabel {
                objectName: "midi.empty"
                visible: tabModel.ports.length === 0
                Layout.topMargin: 4
                Layout.bottomMargin: 4
                text: "No MIDI inputs present. Plug a controller in \u2014 hot-plug is polled every 1.5 s."
            }
            // By count, so that a status with the same ports keeps the rows
            // (and an open picker) and only their values change.
            Repeater {
                model: tabModel.ports.length
                RowLayout {
                    id: portRow
                    required property int index
                    readonly property var port: tabModel.ports[index] ?? ({})
                    readonly property string prefix: "midi.port" + index
                    Layout.fillWidth: true
                    Layout.topMargin: 3
                    Layout.bottomMargin: 3
                    spacing: 8
                    SymbolIcon {
                        Layout.preferredWidth: 11
                        Layout.preferredHeight: 11
                        name: portRow.port.connected ? "cable.connector" : "cable.connector.slash"
                        color: portRow.port.connected ? Theme.good : Theme.textDim
                    }
                    ColumnLayout {
                        Layout.fillWidth: portRow.port.detailKind === "reason"
                        spacing: 1
                        Label {
                            objectName: portRow.prefix + ".name"
                            text: portRow.port.name ?? ""
                            color: Theme.text
                            font.pixelSize: 12
                            font.weight: Font.DemiBold
                        }
                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 6
                            Label {
                                objectName: portRow.prefix + ".detail"
                                Layout.fillWidth: portRow.port.detailKind === "reason"
                                text: portRow.port.detail ?? ""
                                color: portRow.port.detailKind === "reason" ? Theme.warn : Theme.textDim
                                font.pixelSize: 10
                                wrapMode: portRow.port.detailKind === "reason" ? Text.WordWrap : Text.NoWrap
                            }
                            StateBadge {
                                objectName: portRow.prefix + ".badge"
                                badge: portRow.port.detailKind === "map" ? portRow.port.badge : null
                            }
                        }
                    }
                    Item {
                        Layout.fillWidth: true
                    }
                    ComboBox {
                        id: picker
                        objectName: portRow.prefix + ".picker"
                        property string tooltip: "Pin a mapping to this port (persisted; beats auto-detect)"
                        Layout.preferredWidth: 230
                        hoverEnabled: true
                        ToolTip.text: tooltip
                        ToolTip.visible: hovered && !popup.visible
                        ToolTip.delay: 600
                        model: tabModel.pickerChoices
                        textRole: "text"
                        // Re-read with every status: the stored pin, never the
                        // choice the user made until the core reports it.
                        currentIndex: portRow.port.pickerIndex ?? -1
                        onActivated: (index) => tabModel.pick(portRow.port.name, tabModel.pickerChoices[index].value)
                        delegate: ItemDelegate {
                            id: choiceRow
                            required property var modelData
                            required property int index
                            width: picker.width
                            enabled: !modelData.separator
                            implicitHeight: modelData.separator ? 9 : 26
                            highlighted: picker.highlightedIndex === index
                            text: modelData.text
                            contentItem: Item {
                                Rectangle {
                                    visible: choiceRow.modelData.separator
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: parent.width
                                    height: 1
                                    color: Theme.stroke
                                }
                                Label {
                                    visible: !choiceRow.modelData.separator
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: choiceRow.text
                                    color: Theme.text
                                    font.pixelSize: 12
                                }
                            }
                        }
                    }
                }
            }
            NoteLabel {
                text: "Controllers load their mapping automatically by port name; picking one here pins it for that port (persisted). Auto returns to auto-detect, None leaves the port unmapped."
            }
        }

        SettingsSection {
            title: "Mappings"
            Repeater {
                model: tabModel.maps.length
                RowLayout {
                    id: mapRow
                    required property int index
                    readonly property var map: tabModel.maps[index] ?? ({})
                    readonly property string prefix: "midi.map" + index
                    Layout.fillWidth: true
                    Layout.topMargin: 2
                    Layout.bottomMargin: 2
                    spacing: 6
                    SymbolIcon {
                        Layout.preferredWidth: 10
                        Layout.preferredHeight: 10
                        name: "doc.text"
                        color: Theme.accentB
                    }
                    Label {
                        objectName: mapRow.prefix + ".name"
                        text: mapRow.map.deviceName ?? ""
                        color: Theme.text
                        font.pixelSize: 12
                    }
                    StateBadge {
                        objectName: mapRow.prefix + ".origin"
                        badge: mapRow.map.origin ?? null
                    }
                    StateBadge {
                        objectName: mapRow.prefix + ".badge"
                        badge: mapRow.map.badge ?? null
                    }
                    Item {
                        Layout.fillWidth: true
                    }
                    Label {
                        objectName: mapRow.prefix + ".count"
                        property string tooltip: mapRow.map.countTooltip ?? ""
                        text: mapRow.map.mappings ?? ""
                        color: Theme.textDim
                        font.family: "DejaVu Sans Mono"
                        font.pixelSize: 10
                        ToolTip.text: tooltip
                        ToolTip.visible: countHover.hovered
                        ToolTip.delay: 600
                        HoverHandler {
                            id: countHover
                        }
                    }
                    Button {
                        objectName: mapRow.prefix + ".export"
                        text: "Export\u2026"
                        font.pixelSize: 10
                        onClicked: {
                            const file = mapRow.map.file
                            const deviceName = mapRow.map.deviceName
                            exportPicker.proposedName = file
                            exportPicker.pick((url) => tabModel.exportChosen(file, deviceName, url))
                        }
                    }
                }
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Button {
                    objectName: "midi.import"
                    text: "Import\u2026"
                    onClicked: importPicker.pick((url) => tabModel.importChosen(url))
                }
                Button {
                    objectName: "midi.reveal"
                    text: "Reveal Mappings Folder"
                    onClicked: tabModel.revealMappingsFolder()
                }
                Item {
                    Layout.fillWidth: true
                }
                Button {
                    id: learnButton
                    objectName: "midi.learn"
                    text: "MIDI Learn\u2026"
                    onClicked: tabModel.learnOpen = true
                    contentItem: Item {
                        implicitWidth: learnLabel.implicitWidth
                        implicitHeight: learnLabel.implicitHeight
                        Row {
                            id: learnLabel
                            anchors.centerIn: parent
                            spacing: 5
                            SymbolIcon {
                                width: 12
                                height: 12
                                anchors.verticalCenter: parent.verticalCenter
                                name: "dot.radiowaves.left.and.right"
                                color: learnButton.palette.buttonText
                            }
                            Label {
                                anchors.verticalCenter: parent.verticalCenter
                                text: learnButton.text
                                color: learnButton.palette.buttonText
                                font: learnButton.font
                            }
                        }
                    }
                }
            }
            NoteLabel {
                objectName: "midi.status"
                visible: tabModel.actionStatus !== null && tabModel.actionStatus !== undefined
                symbol: tabModel.actionIsError ? "exclamationmark.triangle" : "checkmark.circle"
                color: tabModel.actionIsError ? Theme.warn : Theme.good
                text: visible ? tabModel.actionStatus : ""
            }
            NoteLabel {
                text: "Export writes a map as a TOML starting point; edits and imports load live. A user file with a bundled map's device name overrides that map."
            }
        }
        // A window taller than the tab leaves the room below the sections.
        Item {
            Layout.fillHeight: true
        }
    }

    Loader {
        id: learnLoader
        objectName: "midi.learnLoader"
        active: tabModel.learnOpen
        sourceComponent: MidiLearnSheet {
            ports: tabModel.portNames
            Component.onCompleted: open()
            onClosed: tabModel.learnOpen = false
        }
    }

    Dialog {
        id: replacePrompt
        objectName: "midi.replace"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        visible: tabModel.replaceAsked
        closePolicy: Popup.CloseOnEscape
        width: 400
        padding: 16
        background: Rectangle {
            color: Theme.panel
            radius: 10
            border.width: 1
            border.color: Theme.stroke
        }
        onRejected: tabModel.cancelReplace()
        contentItem: ColumnLayout {
            spacing: 10
            Label {
                objectName: "midi.replace.message"
                Layout.fillWidth: true
                text: tabModel.replaceMessage
                color: Theme.text
                font.pixelSize: 13
                font.bold: true
                wrapMode: Text.WordWrap
            }
            Label {
                objectName: "midi.replace.detail"
                Layout.fillWidth: true
                text: tabModel.replaceDetail
                color: Theme.textDim
                font.pixelSize: 11
                wrapMode: Text.WordWrap
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Item {
                    Layout.fillWidth: true
                }
                Button {
                    objectName: "midi.replace.cancel"
                    text: "Cancel"
                    onClicked: tabModel.cancelReplace()
                }
                Button {
                    objectName: "midi.replace.replace"
                    text: "Replace"
                    highlighted: true
                    onClicked: tabModel.confirmReplace()
                }
            }
        }
    }
}
