import QtQuick
import QtQuick.Controls
import Torvex
import TorvexDJ

// The main window's menu bar, built from the menu table (Menus): the
// application menu, File, Panels, Deck, Mixer, Clips, View and Help. Every
// item forwards to the application model, the pop-out flags and windows,
// the update alerts or a preference; the keys are the application-wide
// shortcuts of AppShortcuts, shown here beside their items. Qt cannot share
// one menu bar between windows: the pop-outs have the shortcuts only.
MenuBar {
    id: bar
    objectName: "menuBar"

    readonly property bool showFourDecks: Prefs.revision >= 0 && Prefs.boolValue("ui.showFourDecks", false)

    // The default of each Bool preference an item is bound to.
    function preferenceDefault(key) {
        return key === "ui.showPlatters"
    }

    function deckState(side) {
        return side === "a" ? App.deckA : side === "b" ? App.deckB : side === "c" ? App.deckC : App.deckD
    }

    // The checkmark of a toggle.
    function isChecked(entry) {
        switch (entry.command) {
        case "toggleKeylock":
            return deckState(entry.argument).keylock === true
        case "preference":
            return Prefs.revision >= 0 && Prefs.boolValue(entry.argument, preferenceDefault(entry.argument))
        case "wakeWord":
            return App.wake.enabled === true
        }
        return false
    }

    // The current value of a picker.
    function currentChoice(entry) {
        if (entry.command === "crossfaderCurve")
            return App.mixer.curve
        if (entry.command === "theme")
            return Theme.id
        return ""
    }

    function choose(entry, value) {
        if (entry.command === "crossfaderCurve")
            App.setCrossfaderCurve(value)
        else if (entry.command === "theme")
            Theme.choose(value)
    }

    function run(entry) {
        switch (entry.command) {
        case "open":
            Windows.open(entry.argument)
            break
        case "checkUpdates":
            UpdateAlerts.checkAndPresent()
            break
        case "revealLibrary":
            App.revealLibraryFolder()
            break
        case "closeWindow":
            Windows.closeActive()
            break
        case "quit":
            Qt.quit()
            break
        case "popout":
            // The flag first, then the window.
            Popouts[entry.argument + "Open"] = true
            Windows.open("panel." + entry.argument)
            break
        case "togglePlay":
            App.togglePlay(entry.argument)
            break
        case "returnToStart":
            App.returnToStart(entry.argument)
            break
        case "toggleSync":
            App.toggleSync(entry.argument)
            break
        case "toggleKeylock":
            App.toggleKeylock(entry.argument)
            break
        case "cueMix":
            App.setCueMix(Number(entry.argument))
            break
        case "stopAllClips":
            App.stopAllClips()
            break
        case "preference":
            Prefs.setValue(entry.argument, !isChecked(entry))
            break
        case "wakeWord":
            App.toggleWakeWord()
            break
        }
    }

    Instantiator {
        model: Menus.menus
        delegate: TableMenu {
            name: modelData
            commands: bar
        }
        onObjectAdded: (index, object) => bar.insertMenu(index, object)
        onObjectRemoved: (index, object) => bar.removeMenu(object)
    }
}
