import QtQuick
import QtQuick.Controls
import TorvexDJ.Shell
import TorvexDJ.Perform

// Deck A or B in a window of its own ("panel.deckA", "panel.deckB"): the
// full deck view under the pop-out chrome. Its flag is true while it is
// shown and false once it is gone.
PopoutChrome {
    id: view
    property string side: "a"
    flag: side === "a" ? "deckAOpen" : "deckBOpen"
    windowId: side === "a" ? "panel.deckA" : "panel.deckB"

    objectName: "deckPopout." + side
    title: "Deck " + side.toUpperCase()
    minimumWidth: 320
    minimumHeight: 480

    Flickable {
        anchors.fill: parent
        anchors.margins: view.inset
        contentHeight: deck.implicitHeight
        clip: true
        DeckView {
            id: deck
            width: parent.width
            side: view.side
        }
    }
}
