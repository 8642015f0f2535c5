import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TorvexDJ.Shell
import TorvexDJ.Perform

// Return to start, play/pause, SYNC and KEY. The toggles show the deck's
// flags and only ask the model to flip them.
RowLayout {
    id: transport
    property string side: "a"
    property var deck: ({})
    property color deckColor: Theme.accent
    readonly property string letter: side.toUpperCase()

    spacing: 8

    DeckButton {
        objectName: "deck" + transport.letter + ".returnToStart"
        system: "backward.end.fill"
        tint: transport.deckColor
        ToolTip.visible: hovered
        ToolTip.text: "Return to start"
        onClicked: {
            Engine.seek(transport.side, 0)
            Engine.pause(transport.side)
        }
    }
    DeckButton {
        objectName: "deck" + transport.letter + ".play"
        // A deck played on past its track's end is not playing: it shows
        // Play, and says the track has ended.
        system: transport.deck.playing === true ? "pause.fill" : "play.fill"
        tint: transport.deckColor
        big: true
        ToolTip.visible: hovered && transport.deck.ended === true
        ToolTip.text: "Track ended"
        onClicked: Perform.togglePlay(transport.side)
    }
    PillToggle {
        objectName: "deck" + transport.letter + ".sync"
        Layout.fillWidth: true
        Layout.preferredWidth: 10
        text: "SYNC"
        tint: transport.deckColor
        on: transport.deck.sync === true
        onClicked: Perform.toggleSync(transport.side)
    }
    PillToggle {
        objectName: "deck" + transport.letter + ".keylock"
        Layout.fillWidth: true
        Layout.preferredWidth: 10
        text: "KEY"
        tint: transport.deckColor
        on: transport.deck.keylock === true
        onClicked: Perform.toggleKeylock(transport.side)
    }
}
