import QtQuick
import QtQuick.Layouts
import TorvexDJ.Shell
import TorvexDJ.Perform
import TorvexDJ.Assistants

// The PERFORM screen above the library: the autopilot panel, the decks, the
// mixer and the sampler, laid out in one grid so that no view is made anew
// when the arrangement changes.
//
// Two decks: deck A, the mixer and deck B, then the sampler across the
// width. Four decks, where the height allows: deck C under deck A and deck
// D under deck B, the mixer between them, then the sampler across the width.
// Four decks in a window too low for that (the mixer alone is taller than
// two stacked decks leave room for): the sampler across the width first,
// then decks C, A, the mixer, B and D in one row, so that every deck and
// every pad stays above the library. Whatever still does not fit scrolls.
ColumnLayout {
    id: column
    property bool fourDecks: false
    // The height the screen may take before the library's minimum.
    property real room: 0

    // Narrowest deck of the one-row arrangement; narrower windows stack.
    readonly property int rowDeckMinimum: 250
    // The height of the stacked arrangement, leaving out the decks' stem
    // strips: loading a track with stems never moves the decks (the strip
    // scrolls instead).
    function deckHeight(slot) {
        const deck = slot as Item
        if (deck === null)
            return 0
        return deck.heightWithoutStems !== undefined ? deck.heightWithoutStems : deck.implicitHeight
    }
    readonly property real stackedHeight: autopilot.implicitHeight + 10
                                          + Math.max(deckHeight(deckASlot.item) + 10 + deckHeight(deckC),
                                                     deckHeight(deckBSlot.item) + 10 + deckHeight(deckD),
                                                     mixerSlot.implicitHeight)
                                          + 10 + samplerSlot.implicitHeight + 6
    // The height down to the last deck, pad or mixer control that must show
    // without scrolling: the decks (and, with four, the sampler) and the
    // mixer down to its crossfader's curve buttons; the mixer's effect rack
    // and, with two decks, the sampler below it may scroll.
    function tallest(list) {
        let h = 0
        for (let i = 0; i < list.length; ++i)
            h = Math.max(h, list[i] ? (list[i] as Item).implicitHeight : 0)
        return h
    }
    readonly property real mixerEssentialHeight: {
        const mixer = mixerSlot.item as Item
        return mixer !== null && mixer.essentialHeight !== undefined ? mixer.essentialHeight : 0
    }
    readonly property real essentialHeight: {
        const top = autopilot.implicitHeight + 10
        if (arrangement === "two")
            return top + Math.max(tallest([deckASlot.item, deckBSlot.item]), mixerEssentialHeight) + 6
        if (arrangement === "row")
            return top + samplerSlot.implicitHeight + 10
                   + Math.max(tallest([deckASlot.item, deckBSlot.item, deckC, deckD]), mixerEssentialHeight) + 6
        return top + Math.max(tallest([deckASlot.item]) + 10 + deckC.implicitHeight,
                              tallest([deckBSlot.item]) + 10 + deckD.implicitHeight, mixerEssentialHeight)
               + 10 + samplerSlot.implicitHeight + 6
    }
    readonly property bool rowFits: width >= 24 + 4 * rowDeckMinimum + 280 + 4 * 10
    // "two", "stacked" or "row".
    readonly property string arrangement: !fourDecks ? "two"
                                          : (stackedHeight <= room || !rowFits) ? "stacked" : "row"
    readonly property bool inRow: arrangement === "row"

    objectName: "perform.column"
    spacing: 10

    AutopilotPanel {
        id: autopilot
        Layout.fillWidth: true
        Layout.leftMargin: 12
        Layout.rightMargin: 12
        implicitHeight: 44
    }

    GridLayout {
        objectName: "perform.grid"
        Layout.fillWidth: true
        Layout.leftMargin: 12
        Layout.rightMargin: 12
        Layout.bottomMargin: 6
        columns: column.inRow ? 5 : 3
        rowSpacing: 10
        columnSpacing: 10

        Loader {
            id: deckASlot
            Layout.row: column.inRow ? 1 : 0
            Layout.column: column.inRow ? 1 : 0
            Layout.fillWidth: true
            Layout.preferredWidth: 440
            Layout.alignment: Qt.AlignTop
            // A placeholder takes the whole slot.
            Layout.fillHeight: Popouts.deckAOpen
            sourceComponent: Popouts.deckAOpen ? deckAPlaceholder : deckA
        }
        Loader {
            id: mixerSlot
            Layout.row: column.inRow ? 1 : 0
            Layout.column: column.inRow ? 2 : 1
            Layout.rowSpan: column.arrangement === "stacked" ? 2 : 1
            Layout.minimumWidth: 280
            Layout.preferredWidth: 340
            Layout.maximumWidth: 340
            Layout.alignment: Qt.AlignTop
            // The mixer takes its own height; the area scrolls.
            Layout.preferredHeight: Popouts.mixerOpen ? 300 : -1
            Layout.fillHeight: Popouts.mixerOpen
            sourceComponent: Popouts.mixerOpen ? mixerPlaceholder : mixer
        }
        Loader {
            id: deckBSlot
            Layout.row: column.inRow ? 1 : 0
            Layout.column: column.inRow ? 3 : 2
            Layout.fillWidth: true
            Layout.preferredWidth: 440
            Layout.alignment: Qt.AlignTop
            Layout.fillHeight: Popouts.deckBOpen
            sourceComponent: Popouts.deckBOpen ? deckBPlaceholder : deckB
        }
        DeckView {
            id: deckC
            visible: column.fourDecks
            side: "c"
            compact: true
            Layout.row: 1
            Layout.column: 0
            Layout.fillWidth: true
            Layout.preferredWidth: 440
            Layout.alignment: Qt.AlignTop
        }
        DeckView {
            id: deckD
            visible: column.fourDecks
            side: "d"
            compact: true
            Layout.row: 1
            Layout.column: column.inRow ? 4 : 2
            Layout.fillWidth: true
            Layout.preferredWidth: 440
            Layout.alignment: Qt.AlignTop
        }
        Loader {
            id: samplerSlot
            Layout.row: column.inRow ? 0 : column.fourDecks ? 2 : 1
            Layout.column: 0
            Layout.columnSpan: column.inRow ? 5 : 3
            Layout.fillWidth: true
            Layout.preferredHeight: item ? (item as Item).implicitHeight : 160
            Layout.alignment: Qt.AlignTop
            sourceComponent: Popouts.samplerOpen ? samplerPlaceholder : sampler
        }
    }

    Component { id: deckA; DeckView { side: "a" } }
    Component { id: deckB; DeckView { side: "b" } }
    Component { id: mixer; MixerView {} }
    Component { id: sampler; SamplerPanelView {} }
    Component { id: deckAPlaceholder; Placeholder { objectName: "placeholder.deckA"; title: "Deck A"; windowId: "panel.deckA" } }
    Component { id: deckBPlaceholder; Placeholder { objectName: "placeholder.deckB"; title: "Deck B"; windowId: "panel.deckB" } }
    Component { id: mixerPlaceholder; Placeholder { objectName: "placeholder.mixer"; title: "Mixer"; windowId: "panel.mixer" } }
    Component { id: samplerPlaceholder; Placeholder { objectName: "placeholder.sampler"; title: "Sampler"; windowId: "panel.sampler" } }
}
