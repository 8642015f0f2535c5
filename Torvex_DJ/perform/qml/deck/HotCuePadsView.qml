import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TorvexDJ.Shell
import TorvexDJ.Perform

// The deck's eight hot cue pads. A click on an empty pad sets the cue at
// the playhead, on a set pad jumps to it; Alt-click clears a set pad and
// does nothing on an empty one. Every action goes to the facade, then the
// model re-reads the deck's cues.
RowLayout {
    id: pads
    property string side: "a"
    property var deck: ({})
    readonly property var slotColors: ["#FA544F", "#FC9E42", "#F2D44C", "#70DB70",
                                       "#4CD4C9", "#5C9EFA", "#B275FA", "#F578C7"]

    spacing: 5

    function act(n, action) {
        Engine.hotCue(side, n, action)
        Perform.refreshHotCues(side)
    }
    function click(n, set, alt) {
        const action = DeckLogic.padAction(set, alt)
        if (action !== "")
            act(n, action)
    }

    Repeater {
        model: 8
        delegate: Item {
            id: pad
            required property int index
            readonly property int n: index + 1
            readonly property var seconds: pads.deck.hotCues ? pads.deck.hotCues[String(n)] : undefined
            readonly property bool set: seconds !== undefined
            readonly property color slotColor: pads.slotColors[index]
            objectName: "deck" + pads.side.toUpperCase() + ".cue" + n
            Layout.fillWidth: true
            Layout.preferredHeight: 30
            implicitHeight: 30
            opacity: mouse.pressed ? 0.6 : 1

            Rectangle {
                anchors.fill: parent
                radius: 6
                color: pad.set ? pad.slotColor : Qt.rgba(Theme.panelHi.r, Theme.panelHi.g, Theme.panelHi.b, 0.6)
                border.width: 1
                border.color: Qt.rgba(pad.slotColor.r, pad.slotColor.g, pad.slotColor.b, pad.set ? 0.9 : 0.3)
            }
            Label {
                anchors.centerIn: parent
                text: String(pad.n)
                color: pad.set ? Qt.rgba(0, 0, 0, 0.8) : Theme.textDim
                font.pixelSize: 11
                font.weight: Font.Black
            }
            MouseArea {
                id: mouse
                anchors.fill: parent
                acceptedButtons: Qt.LeftButton | Qt.RightButton
                hoverEnabled: true
                onClicked: (m) => {
                    if (m.button === Qt.RightButton) {
                        menu.popup()
                        return
                    }
                    pads.click(pad.n, pad.set, (m.modifiers & Qt.AltModifier) !== 0)
                }
            }
            ToolTip.visible: mouse.containsMouse
            ToolTip.delay: 800
            ToolTip.text: pad.set ? "Cue " + pad.n + " \u00b7 " + DeckLogic.mmss(pad.seconds) + " \u2014 click jumps, Alt-click clears"
                                  : "Click sets cue " + pad.n + " at the playhead"
            Menu {
                id: menu
                MenuItem { visible: pad.set; height: visible ? implicitHeight : 0; text: "Jump to Cue " + pad.n; onTriggered: pads.act(pad.n, "jump") }
                MenuItem { visible: pad.set; height: visible ? implicitHeight : 0; text: "Move Cue " + pad.n + " Here"; onTriggered: pads.act(pad.n, "set") }
                MenuSeparator { visible: pad.set; height: visible ? implicitHeight : 0 }
                MenuItem { visible: pad.set; height: visible ? implicitHeight : 0; text: "Clear Cue " + pad.n; onTriggered: pads.act(pad.n, "clear")
                    palette.windowText: Theme.kill }
                MenuItem { visible: !pad.set; height: visible ? implicitHeight : 0; text: "Set Cue " + pad.n; onTriggered: pads.act(pad.n, "set") }
            }
        }
    }
}
