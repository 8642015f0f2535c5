import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TorvexDJ.Shell
import TorvexDJ.Perform

// Beat loops of 1 to 32 beats and OUT. The active loop comes from the
// polled loop state; a click changes nothing here, the next poll shows it.
RowLayout {
    id: loops
    property string side: "a"
    property var deck: ({})
    property color deckColor: Theme.accent
    readonly property var activeBeats: deck.loopBeats
    readonly property bool looping: activeBeats !== undefined && activeBeats !== null

    spacing: 6

    Repeater {
        model: [1, 2, 4, 8, 16, 32]
        delegate: MiniButton {
            required property int modelData
            readonly property string beats: modelData + " beat" + (modelData === 1 ? "" : "s")
            objectName: "deck" + loops.side.toUpperCase() + ".loop" + modelData
            Layout.fillWidth: true
            Layout.preferredWidth: 10
            text: String(modelData)
            tint: loops.deckColor
            active: loops.looping && loops.activeBeats === modelData
            ToolTip.visible: hovered
            ToolTip.text: active ? "Looping " + beats + " \u2014 click re-engages here"
                                 : "Loop " + beats + " from the previous beat"
            onClicked: Engine.setLoop(loops.side, modelData, true)
        }
    }
    MiniButton {
        objectName: "deck" + loops.side.toUpperCase() + ".loopOut"
        Layout.fillWidth: true
        Layout.preferredWidth: 10
        text: "OUT"
        tint: Theme.warn
        enabled: loops.looping
        opacity: loops.looping ? (down ? 0.6 : 1) : 0.45
        ToolTip.visible: hovered
        ToolTip.text: "Exit the loop"
        onClicked: Engine.setLoop(loops.side, loops.activeBeats, false)
    }
}
