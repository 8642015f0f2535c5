import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TorvexDJ.Shell
import TorvexDJ.Perform

// Edits one sampler slot: name, colour, play mode, volume and pitch, with
// load and clear. Every change goes to the sampler model at once; the name
// field and the knobs hold their editing keys while the user types or turns.
ColumnLayout {
    id: inspector
    property var clips: Perform.clips
    property int slotIndex: 0
    property var filePicker: null

    readonly property var slot: {
        const all = clips ? clips.slots : []
        if (slotIndex >= 0 && slotIndex < all.length)
            return all[slotIndex]
        return { index: slotIndex, name: undefined, hasName: false, colorIndex: 0, color: clips.colorFor(0),
                 volume: 0.8, pitchSemitones: 0, mode: "oneShot", isLoaded: false, isPlaying: false,
                 progress: 0, loadError: undefined }
    }
    readonly property color clipColor: slot.color
    readonly property string nameKey: "clips." + slotIndex + ".name"
    readonly property bool hasError: slot.loadError !== undefined && slot.loadError !== null

    width: 230
    spacing: 10

    function presentLoadPanel() {
        const c = inspector.clips
        const i = inspector.slotIndex
        inspector.filePicker.pick(function (url) { c.loadFile(i, url) })
    }

    Item { Layout.preferredHeight: 2 }

    Label {
        objectName: "inspector.title"
        Layout.fillWidth: true
        Layout.leftMargin: 12
        Layout.rightMargin: 12
        text: "Slot " + (inspector.slotIndex + 1) + " \u00b7 agent index " + inspector.slotIndex
        font.pixelSize: 9
        font.bold: true
        color: Theme.textDim
    }
    TextField {
        id: nameField
        objectName: "inspector.name"
        Layout.fillWidth: true
        Layout.leftMargin: 12
        Layout.rightMargin: 12
        placeholderText: "Name"
        font.pixelSize: 11
        text: inspector.slot.name === undefined || inspector.slot.name === null ? "" : inspector.slot.name
        onTextEdited: inspector.clips.setNameText(inspector.slotIndex, text)
        onActiveFocusChanged: inspector.clips.setEditing(inspector.nameKey, activeFocus)
    }
    RowLayout {
        objectName: "inspector.error"
        visible: inspector.hasError
        Layout.leftMargin: 12
        Layout.rightMargin: 12
        Layout.fillWidth: true
        spacing: 4
        SymbolIcon {
            Layout.preferredWidth: 10
            Layout.preferredHeight: 10
            name: "exclamationmark.triangle.fill"
            color: Theme.warn
        }
        Label {
            Layout.fillWidth: true
            text: inspector.hasError ? inspector.slot.loadError : ""
            wrapMode: Text.Wrap
            font.pixelSize: 9
            font.weight: Font.DemiBold
            color: Theme.warn
        }
    }
    Row {
        Layout.alignment: Qt.AlignHCenter
        spacing: 6
        Repeater {
            model: 8
            delegate: AbstractButton {
                required property int index
                objectName: "inspector.swatch" + index
                width: 16
                height: 16
                onClicked: inspector.clips.setColor(inspector.slotIndex, index)
                background: Rectangle {
                    radius: 8
                    color: inspector.clips.colorFor(index)
                    border.width: inspector.slot.colorIndex === index ? 2 : 0
                    border.color: Theme.text
                }
            }
        }
    }
    Segmented {
        objectName: "inspector.mode"
        Layout.alignment: Qt.AlignHCenter
        implicitWidth: 180
        choices: ["1-SHOT", "LOOP", "HOLD"]
        readonly property var raws: ["oneShot", "toggleLoop", "hold"]
        value: choices[Math.max(0, raws.indexOf(inspector.slot.mode))]
        tint: inspector.clipColor
        onPicked: (choice) => inspector.clips.setModeRaw(inspector.slotIndex, raws[choices.indexOf(choice)])
    }
    Row {
        Layout.alignment: Qt.AlignHCenter
        spacing: 18
        Knob {
            objectName: "inspector.vol"
            label: "VOL"
            value: inspector.slot.volume
            defaultValue: 0.8
            bipolar: false
            tint: inspector.clipColor
            size: 34
            display: (v) => (v * 100).toFixed(0) + "%"
            onMoved: (v) => inspector.clips.setVolume(inspector.slotIndex, v)
            onEditingChanged: (on) => inspector.clips.setEditing("clips." + inspector.slotIndex + ".volume", on)
        }
        Knob {
            objectName: "inspector.pitch"
            label: "PITCH"
            value: (inspector.slot.pitchSemitones + 12) / 24
            defaultValue: 0.5
            bipolar: true
            tint: inspector.clipColor
            size: 34
            display: (v) => {
                const st = v * 24 - 12
                return (st >= 0 ? "+" : "-") + Math.abs(st).toFixed(1) + " st"
            }
            onMoved: (v) => inspector.clips.setPitch(inspector.slotIndex, v * 24 - 12)
            onEditingChanged: (on) => inspector.clips.setEditing("clips." + inspector.slotIndex + ".pitch", on)
        }
    }
    RowLayout {
        Layout.fillWidth: true
        Layout.leftMargin: 12
        Layout.rightMargin: 12
        Button {
            objectName: "inspector.load"
            text: "Load\u2026"
            font.pixelSize: 11
            onClicked: inspector.presentLoadPanel()
        }
        Item { Layout.fillWidth: true }
        Button {
            id: clearButton
            objectName: "inspector.clear"
            text: "Clear"
            font.pixelSize: 11
            palette.buttonText: "#ff3b30"
            onClicked: inspector.clips.clear(inspector.slotIndex)
        }
    }
    Item { Layout.preferredHeight: 2 }
}
