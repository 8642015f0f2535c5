import QtQuick
import TorvexDJ.Shell
import TorvexDJ

// Every key of the menu table as one application-wide Shortcut, so the keys
// work in the pop-out windows too (Qt cannot share the menu bar). A key
// typed into a focused text field stays text: the field claims it first.
// While a modal question or sheet is up the keys are off: Qt matches an
// application-wide key behind any popup, so Space would play a deck and
// Return would never reach the question's button.
Item {
    id: shortcuts
    property var commands

    Instantiator {
        model: Menus.shortcuts()
        delegate: Shortcut {
            sequence: modelData.keys
            context: Qt.ApplicationShortcut
            enabled: !Modals.up && (!modelData.fourDecksOnly || shortcuts.commands.showFourDecks)
            onActivated: shortcuts.commands.run(modelData)
        }
    }
}
