import QtQuick
import TorvexDJ.Shell
import TorvexDJ.Perform

// A compact deck view of the side given, as the main window shows C and D.
Rectangle {
    property string side: "c"
    implicitWidth: 460
    implicitHeight: deck.implicitHeight + 20
    color: Theme.bg
    DeckView {
        id: deck
        x: 10
        y: 10
        width: parent.width - 20
        side: parent.side
        compact: true
    }
}
