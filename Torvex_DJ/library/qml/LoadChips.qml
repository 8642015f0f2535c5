import QtQuick
import TorvexDJ.Shell
import TorvexDJ.Library

// A track row's four load chips, decks A to D; the table's texture of them
// is drawn from another one (TrackTable).
Row {
    id: chips
    // The chips' object names are this and the deck's letter
    // ("library.row3.load" names "library.row3.loadA"); none when empty.
    property string names
    property bool drawn: true
    // The deck ("a" .. "d") whose chip is held down, "" for none.
    readonly property string heldSide: chipA.pressed ? "a" : (chipB.pressed ? "b" : (chipC.pressed ? "c" : (chipD.pressed ? "d" : "")))
    signal load(string side)

    spacing: 4

    LoadChip {
        id: chipA
        objectName: chips.names !== "" ? chips.names + "A" : ""
        text: "\u25b8 A"
        tint: Theme.accent
        drawn: chips.drawn
        onClicked: chips.load("a")
    }
    LoadChip {
        id: chipB
        objectName: chips.names !== "" ? chips.names + "B" : ""
        text: "\u25b8 B"
        tint: Theme.accentB
        drawn: chips.drawn
        onClicked: chips.load("b")
    }
    LoadChip {
        id: chipC
        objectName: chips.names !== "" ? chips.names + "C" : ""
        text: "\u25b8 C"
        tint: Theme.warn
        drawn: chips.drawn
        onClicked: chips.load("c")
    }
    LoadChip {
        id: chipD
        objectName: chips.names !== "" ? chips.names + "D" : ""
        text: "\u25b8 D"
        tint: Theme.good
        drawn: chips.drawn
        onClicked: chips.load("d")
    }
}
