import QtQuick
import QtQuick.Controls
import TorvexDJ.Shell
import TorvexDJ.Perform

// The one rotary control. It edits a value normalised to 0..1 that its
// caller owns: every write is the signal moved(value), which the caller
// stores (a binding back into `value` closes the loop). Edits are
// bracketed by editingChanged(true) ... editingChanged(false).
//
// Drag up or down (150 pt cover the range, recomputed from the start of
// the drag), double-click resets to the default, Ctrl+double-click or the
// context menu opens the typed entry, arrows nudge by 0.01 (Shift 0.05,
// Alt 0.001), Return or Space opens the entry.
Column {
    id: knob
    property string label
    property real value: 0
    property real defaultValue: 0.5
    property bool bipolar: false
    property color tint: Theme.accent
    property real size: 40
    // function (value 0..1) -> text; none: no readout.
    property var display: null

    signal moved(real value)
    signal editingChanged(bool editing)

    property var dragStart: undefined
    property bool showEntry: false
    property string entryText: ""
    readonly property real clamped: DeckLogic.clamp01(value)
    readonly property string valueText: display ? displayText(clamped) : DeckLogic.knobPercentText(value)

    spacing: 2

    // The readout of v through `display`, which holds a function.
    function displayText(v) {
        const show = knob.display
        return show(v)
    }

    function nudge(step) {
        editingChanged(true)
        moved(DeckLogic.knobNudge(value, step))
        keyEditTimer.restart()
    }
    function openEntry() {
        entryText = DeckLogic.knobEntryText(value)
        showEntry = true
        editingChanged(true)
    }
    function commitEntry() {
        if (!showEntry)
            return
        const v = DeckLogic.knobEntryValue(entryText)
        if (v !== undefined)
            moved(v)
        showEntry = false
        editingChanged(false)
    }
    function cancelEntry() {
        if (!showEntry)
            return
        showEntry = false
        editingChanged(false)
    }
    function resetToDefault() {
        moved(defaultValue)
    }
    function dragTo(translationY) {
        if (dragStart === undefined) {
            dragStart = clamped
            editingChanged(true)
        }
        moved(DeckLogic.knobDrag(dragStart, translationY))
    }
    function endDrag() {
        if (dragStart === undefined)
            return
        dragStart = undefined
        editingChanged(false)
    }

    Timer {
        id: keyEditTimer
        interval: 800
        onTriggered: knob.editingChanged(false)
    }

    Item {
        id: face
        objectName: knob.objectName === "" ? "" : knob.objectName + ".face"
        anchors.horizontalCenter: parent.horizontalCenter
        width: knob.size
        height: knob.size
        activeFocusOnTab: true

        KnobFace {
            anchors.fill: parent
            value: knob.value
            bipolar: knob.bipolar
            tint: knob.tint
            disc: Theme.panelHi
            outline: Theme.stroke
            track: Theme.bg
            pointer: Theme.text
        }

        Accessible.role: Accessible.Dial
        Accessible.name: knob.label
        Accessible.description: knob.valueText
        Accessible.onIncreaseAction: knob.nudge(0.05)
        Accessible.onDecreaseAction: knob.nudge(-0.05)

        Keys.onPressed: (event) => {
            if (event.key === Qt.Key_Up || event.key === Qt.Key_Down) {
                const sign = event.key === Qt.Key_Up ? 1 : -1
                if ((event.modifiers & Qt.AltModifier) && !event.isAutoRepeat)
                    knob.nudge(sign * 0.001)
                else if ((event.modifiers & Qt.ShiftModifier) && !event.isAutoRepeat)
                    knob.nudge(sign * 0.05)
                else
                    knob.nudge(sign * 0.01)
                event.accepted = true
            } else if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
                knob.openEntry()
                event.accepted = true
            }
        }

        MouseArea {
            id: faceMouse
            anchors.fill: parent
            acceptedButtons: Qt.LeftButton | Qt.RightButton
            preventStealing: true
            property real pressY: 0
            property bool moving: false
            onPressed: (mouse) => {
                face.forceActiveFocus()
                if (mouse.button === Qt.RightButton) {
                    menu.popup()
                    return
                }
                pressY = mouse.y
                moving = false
            }
            onPositionChanged: (mouse) => {
                const dy = mouse.y - pressY
                if (!moving && Math.abs(dy) < 1)
                    return
                moving = true
                knob.dragTo(dy)
            }
            onReleased: knob.endDrag()
            onCanceled: knob.endDrag()
            onDoubleClicked: (mouse) => {
                if (mouse.button !== Qt.LeftButton)
                    return
                if (mouse.modifiers & Qt.ControlModifier)
                    knob.openEntry()
                else
                    knob.resetToDefault()
            }
        }
        Menu {
            id: menu
            MenuItem { text: "Set Value\u2026"; onTriggered: knob.openEntry() }
            MenuItem { text: "Reset to Default"; onTriggered: knob.resetToDefault() }
        }
    }

    Label {
        anchors.horizontalCenter: parent.horizontalCenter
        text: knob.label
        color: Theme.textDim
        font.pixelSize: 8
        font.bold: true
    }

    Label {
        objectName: knob.objectName === "" ? "" : knob.objectName + ".readout"
        anchors.horizontalCenter: parent.horizontalCenter
        visible: !knob.showEntry && knob.display !== null
        text: knob.display ? knob.displayText(knob.clamped) : ""
        color: knob.tint
        font.pixelSize: 8
        font.weight: Font.DemiBold
        font.family: "DejaVu Sans Mono"
        MouseArea {
            anchors.fill: parent
            onDoubleClicked: knob.openEntry()
        }
    }

    Row {
        anchors.horizontalCenter: parent.horizontalCenter
        visible: knob.showEntry
        spacing: 2
        TextField {
            id: entry
            objectName: knob.objectName === "" ? "" : knob.objectName + ".entry"
            width: 34
            leftPadding: 2
            rightPadding: 2
            topPadding: 1
            bottomPadding: 1
            text: knob.entryText
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: 9
            font.family: "DejaVu Sans Mono"
            color: Theme.text
            background: Rectangle {
                radius: 3
                color: Theme.bg
                border.width: 1
                border.color: knob.tint
            }
            onTextEdited: knob.entryText = text
            onAccepted: knob.commitEntry()
            Keys.onEscapePressed: knob.cancelEntry()
            onActiveFocusChanged: if (!activeFocus && knob.showEntry) knob.commitEntry()
            onVisibleChanged: if (visible) forceActiveFocus()
        }
        Label {
            anchors.verticalCenter: parent.verticalCenter
            readonly property var typed: DeckLogic.knobEntryPercent(knob.entryText)
            readonly property string preview: knob.display && typed !== undefined ? knob.displayText(DeckLogic.clamp01(typed / 100)) : ""
            text: preview !== "" ? preview : "%"
            color: knob.tint
            font.pixelSize: 8
            font.weight: Font.DemiBold
            font.family: "DejaVu Sans Mono"
        }
    }
}
