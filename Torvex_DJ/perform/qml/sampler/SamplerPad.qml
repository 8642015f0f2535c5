import QtQuick
import QtQuick.Controls
import TorvexDJ.Shell
import TorvexDJ.Perform

// One sampler pad: the slot's colour, play state, progress, name, play-mode
// badge and load error. A press launches a loaded pad; its release opens
// the file chooser on an empty pad or releases a hold pad (wherever the
// pointer is by then: the press keeps the grab). The context menu loads,
// edits, sets the mode and clears; "Edit…" opens the inspector below.
Item {
    id: pad
    property var clips: Perform.clips
    // The slot map the model publishes (index, name, padName, isLoaded ...).
    property var slot: ({})
    // The file chooser: any object with pick(done); tests put their own.
    property var filePicker: null
    readonly property var picker: filePicker ? filePicker : defaultPicker
    property bool pressed: false
    property bool showInspector: false
    // The open inspector, else null.
    readonly property var inspectorItem: inspectorLoader.item

    readonly property int slotIndex: slot.index === undefined ? 0 : slot.index
    readonly property bool loaded: slot.isLoaded === true
    readonly property bool playing: slot.isPlaying === true
    readonly property bool namedOrLoaded: loaded || slot.hasName === true
    readonly property bool hasError: slot.loadError !== undefined && slot.loadError !== null
    readonly property color clipColor: slot.color !== undefined ? slot.color : Theme.accent
    readonly property string padName: slot.padName !== undefined ? slot.padName : "Load\u2026"
    readonly property var modes: [
        { raw: "oneShot", label: "1-SHOT", symbol: "bolt.fill" },
        { raw: "toggleLoop", label: "LOOP", symbol: "repeat" },
        { raw: "hold", label: "HOLD", symbol: "hand.tap.fill" }
    ]
    readonly property var modeInfo: modes.find((m) => m.raw === slot.mode) || modes[0]

    objectName: "pad" + slotIndex
    implicitWidth: 70
    implicitHeight: 58
    opacity: pressed ? 0.6 : 1.0

    // Another slot in this place (a bank switch) starts a fresh pad.
    onSlotIndexChanged: {
        pressed = false
        showInspector = false
    }

    function presentLoadPanel() {
        const c = pad.clips
        const i = pad.slotIndex
        pad.picker.pick(function (url) { c.loadFile(i, url) })
    }
    function withAlpha(c, a) {
        return Qt.rgba(c.r, c.g, c.b, a)
    }

    // One audio file, with the dialog's own title.
    FilePicker {
        id: defaultPicker
        title: ""
        nameFilters: ["Audio (*.mp3 *.wav *.m4a *.aac *.mp4 *.flac *.ogg *.opus *.aif *.aiff)",
                      "MP3 (*.mp3)", "WAV (*.wav)", "MPEG-4 audio (*.m4a *.mp4 *.aac)"]
    }

    Rectangle {
        id: face
        anchors.fill: parent
        radius: 8
        color: !pad.loaded ? Theme.panelHi : pad.withAlpha(pad.clipColor, pad.playing ? 0.85 : 0.16)
        border.width: pad.playing ? 1.5 : 1
        border.color: pad.hasError ? pad.withAlpha(Theme.warn, 0.7)
                                   : pad.loaded ? pad.withAlpha(pad.clipColor, pad.playing ? 1.0 : 0.35)
                                                : Theme.stroke
    }

    Item {
        anchors.fill: parent
        anchors.margins: 6

        SymbolIcon {
            objectName: pad.objectName + ".mode"
            visible: pad.namedOrLoaded
            anchors.left: parent.left
            anchors.top: parent.top
            width: 8
            height: 8
            name: pad.modeInfo.symbol
            color: pad.withAlpha(pad.playing ? "black" : pad.clipColor, 0.7)
            ToolTip.visible: modeHover.hovered
            ToolTip.text: pad.modeInfo.label
            HoverHandler { id: modeHover }
        }
        SymbolIcon {
            objectName: pad.objectName + ".warning"
            visible: pad.hasError
            anchors.right: parent.right
            anchors.top: parent.top
            width: 9
            height: 9
            name: "exclamationmark.triangle.fill"
            color: Theme.warn
            ToolTip.visible: warnHover.hovered
            ToolTip.text: pad.hasError ? pad.slot.loadError : ""
            HoverHandler { id: warnHover }
        }
        Label {
            objectName: pad.objectName + ".name"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            anchors.verticalCenterOffset: -1
            text: pad.padName
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            font.pixelSize: 9
            font.weight: Font.Black
            color: pad.playing ? "black" : pad.loaded ? pad.clipColor : Theme.textDim
        }
        Item {
            id: progressBar
            objectName: pad.objectName + ".progress"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 3
            opacity: pad.playing ? 1 : 0
            readonly property real fraction: {
                const p = Number(pad.slot.progress)
                return isFinite(p) ? Math.max(0, Math.min(p, 1)) : 0
            }
            Rectangle {
                anchors.fill: parent
                radius: 1.5
                color: pad.withAlpha(Theme.bg, 0.6)
            }
            Rectangle {
                objectName: pad.objectName + ".progressFill"
                width: parent.width * progressBar.fraction
                height: parent.height
                radius: 1.5
                color: Theme.text
            }
        }
    }

    // Presses and releases; the grab stays with the pad until the release.
    MouseArea {
        id: touch
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton
        preventStealing: true
        onPressed: {
            if (pad.pressed)
                return
            pad.pressed = true
            if (pad.loaded)
                pad.clips.launch(pad.slotIndex)
        }
        onReleased: pad.finishPress()
        onCanceled: pad.finishPress()
    }
    function finishPress() {
        if (!pressed)
            return
        pressed = false
        if (!loaded)
            presentLoadPanel()
        else if (slot.mode === "hold")
            clips.release(slotIndex)
    }

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.RightButton
        onClicked: menu.popup()
    }

    Menu {
        id: menu
        objectName: pad.objectName + ".menu"
        MenuItem {
            objectName: pad.objectName + ".menu.load"
            text: "Load\u2026"
            onTriggered: pad.presentLoadPanel()
        }
        MenuItem {
            objectName: pad.objectName + ".menu.edit"
            readonly property bool shown: pad.namedOrLoaded
            text: "Edit\u2026"
            visible: pad.namedOrLoaded
            height: visible ? implicitHeight : 0
            onTriggered: pad.showInspector = true
        }
        Menu {
            id: modeMenu
            title: "Mode"
            enabled: pad.namedOrLoaded
            Repeater {
                model: pad.modes
                delegate: MenuItem {
                    required property var modelData
                    objectName: pad.objectName + ".menu.mode." + modelData.raw
                    text: modelData.label
                    checkable: true
                    checked: pad.slot.mode === modelData.raw
                    onTriggered: {
                        pad.clips.setModeRaw(pad.slotIndex, modelData.raw)
                        // A click toggles the mark; the mode alone decides it.
                        checked = Qt.binding(() => pad.slot.mode === modelData.raw)
                    }
                }
            }
        }
        MenuSeparator {
            readonly property bool shown: pad.namedOrLoaded
            visible: pad.namedOrLoaded
            height: visible ? implicitHeight : 0
        }
        MenuItem {
            id: clearItem
            objectName: pad.objectName + ".menu.clear"
            readonly property bool shown: pad.namedOrLoaded
            text: "Clear"
            visible: pad.namedOrLoaded
            height: visible ? implicitHeight : 0
            onTriggered: pad.clips.clear(pad.slotIndex)
            contentItem: Label {
                text: clearItem.text
                color: "#ff3b30"
                leftPadding: clearItem.leftPadding
                verticalAlignment: Text.AlignVCenter
            }
        }
        // The mode submenu is there only for a named or loaded slot.
        Component.onCompleted: pad.syncModeMenu()
    }
    function syncModeMenu() {
        let at = -1
        for (let i = 0; i < menu.count; ++i) {
            if (menu.menuAt(i) === modeMenu)
                at = i
        }
        if (namedOrLoaded && at < 0)
            menu.insertMenu(2, modeMenu)
        else if (!namedOrLoaded && at >= 0)
            menu.takeMenu(at)
    }
    // The items of the Mode submenu, in order.
    function modeMenuItems() {
        const out = []
        for (let i = 0; i < modeMenu.count; ++i)
            out.push(modeMenu.itemAt(i))
        return out
    }
    // The menu's entries that show: their texts, in order (tests read it).
    function menuTexts() {
        const out = []
        for (let i = 0; i < menu.count; ++i) {
            const it = menu.itemAt(i)
            if (it && it.shown !== false && it.text !== undefined && it.text !== "")
                out.push(it.text)
        }
        return out
    }
    onNamedOrLoadedChanged: syncModeMenu()

    Popup {
        id: inspectorPopup
        objectName: pad.objectName + ".inspector"
        y: pad.height + 4
        x: (pad.width - width) / 2
        padding: 0
        visible: pad.showInspector
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        onClosed: {
            pad.showInspector = false
            pad.clips.setEditing("clips." + pad.slotIndex + ".name", false)
        }
        background: Rectangle {
            color: Theme.panel
            radius: 10
            border.width: 1
            border.color: Theme.stroke
        }
        contentItem: Loader {
            id: inspectorLoader
            active: inspectorPopup.visible
            sourceComponent: PadInspector {
                clips: pad.clips
                slotIndex: pad.slotIndex
                filePicker: pad.picker
            }
        }
    }
}
