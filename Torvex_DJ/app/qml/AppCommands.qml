import QtQuick
import QtQuick.Controls
import TorvexDJ.Shell
import TorvexDJ.Perform
import TorvexDJ.Assistants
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
        return side === "a" ? Perform.deckA : side === "b" ? Perform.deckB : side === "c" ? Perform.deckC : Perform.deckD
    }

    // The checkmark of a toggle.
    function isChecked(entry) {
        switch (entry.command) {
        case "toggleKeylock":
            return deckState(entry.argument).keylock === true
        case "preference":
            return Prefs.revision >= 0 && Prefs.boolValue(entry.argument, preferenceDefault(entry.argument))
        case "wakeWord":
            return WakeWord.state.enabled === true
        }
        return false
    }

    // The current value of a picker.
    function currentChoice(entry) {
        if (entry.command === "crossfaderCurve")
            return Perform.mixer.curve
        if (entry.command === "theme")
            return Theme.id
        return ""
    }

    function choose(entry, value) {
        if (entry.command === "crossfaderCurve")
            Perform.setCrossfaderCurve(value)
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
            QuitGuard.requestQuit()
            break
        case "popout":
            // The flag first, then the window.
            Popouts[entry.argument + "Open"] = true
            Windows.open("panel." + entry.argument)
            break
        case "togglePlay":
            Perform.togglePlay(entry.argument)
            break
        case "returnToStart":
            Perform.returnToStart(entry.argument)
            break
        case "toggleSync":
            Perform.toggleSync(entry.argument)
            break
        case "toggleKeylock":
            Perform.toggleKeylock(entry.argument)
            break
        case "cueMix":
            Perform.setCueMix(Number(entry.argument))
            break
        case "stopAllClips":
            Perform.stopAllClips()
            break
        case "preference":
            Prefs.setValue(entry.argument, !isChecked(entry))
            break
        case "wakeWord":
            WakeWord.toggle()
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
