import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TorvexDJ.Shell
import TorvexDJ.Settings

// The read-only sheet of the main window's keys and mouse gestures and the
// controllers mapped by name. The keys come from the menu table (Menus), as
// Qt writes them, so the sheet lists what the application really answers; a
// row whose item has no key here is left out.
Rectangle {
    id: sheet
    objectName: "shortcutsView"

    // The keyboard rows: the menu item (command and argument) and the text.
    readonly property var keyboardRows: [
        { command: "togglePlay", argument: "a", text: "Play / pause Deck A" },
        { command: "togglePlay", argument: "b", text: "Play / pause Deck B" },
        { command: "returnToStart", argument: "a", text: "Return Deck A to start (paused)" },
        { command: "returnToStart", argument: "b", text: "Return Deck B to start (paused)" },
        { command: "toggleKeylock", argument: "a", text: "Toggle keylock on Deck A" },
        { command: "toggleKeylock", argument: "b", text: "Toggle keylock on Deck B" },
        { command: "stopAllClips", argument: "", text: "Stop all sampler clips" },
        { command: "preference", argument: "sampler.expanded", text: "Show / hide the sampler panel" },
        { command: "preference", argument: "ui.showPlatters", text: "Show / hide the deck platters" },
        { command: "revealLibrary", argument: "", text: "Reveal the library folder in the file manager" },
        { command: "open", argument: "settings", text: "Settings" },
        { command: "open", argument: "shortcuts", text: "This window" }
    ]
    function keysOf(command, argument) {
        const items = Menus.items
        for (let i = 0; i < items.length; ++i) {
            if (items[i].command === command && items[i].argument === argument)
                return items[i].keys
        }
        return ""
    }
    readonly property var groups: {
        const keyboard = []
        for (let i = 0; i < keyboardRows.length; ++i) {
            const keys = keysOf(keyboardRows[i].command, keyboardRows[i].argument)
            if (keys !== "")
                keyboard.push([keys, keyboardRows[i].text])
        }
        return [
            { title: "Keyboard", rows: keyboard },
            { title: "Decks (mouse)", rows: [
                ["Drag the platter", "Jog / scrub by rotation"],
                ["Click / drag overview strip", "Scrub through the track"],
                ["Double-click pitch readout", "Reset pitch to 0 %"],
                ["Click the time display", "Swap elapsed / remaining"],
                // The transport's own symbol: the bundled font has no ⏮.
                ["button", "Return to start (paused)", "backward.end.fill"],
                ["Hot cue pad \u2014 empty", "Set the cue at the playhead"],
                ["Hot cue pad \u2014 filled", "Jump to the cue"],
                ["Hot cue pad \u2014 Alt-click", "Clear the cue"],
                ["Loop 1 / 2 / 4 / 8 / 16 / 32", "Engage a beat loop"],
                ["OUT", "Release the loop"],
                ["SYNC / KEY pills", "Toggle beat sync / keylock"] ] },
            { title: "Library & sampler (mouse)", rows: [
                ["\u25b8 A / \u25b8 B chips", "Load the track onto a deck"],
                ["Open File\u2026", "Load an audio file from disk"],
                ["Sampler pad \u2014 click", "Fire the clip (toggle loops toggle)"],
                ["Sampler pad \u2014 press & hold", "Hold-mode clips play while held"],
                ["Sampler pad \u2014 right-click", "Load / edit / clear the slot"],
                ["Sampler header", "Expand / collapse the panel"] ] },
            { title: "MIDI controllers (auto-mapped by name)", rows: [
                ["Pioneer DDJ-FLX4", "Transport, mixer, EQ and performance pads"],
                ["Panasonic SX-KC211", "Keys 36\u201351 (C2\u2013D\u266f3) fire sampler slots 1\u201316"] ] }
        ]
    }

    implicitWidth: 480
    implicitHeight: 560
    color: Theme.bg

    ScrollView {
        id: scroll
        objectName: "shortcuts.scroll"
        anchors.fill: parent
        contentWidth: availableWidth
        ScrollBar.vertical.policy: ScrollBar.AlwaysOn
        ColumnLayout {
            width: scroll.availableWidth
            spacing: 14
            Item { Layout.preferredHeight: 4 }
            Repeater {
                model: sheet.groups
                ColumnLayout {
                    id: group
                    required property var modelData
                    required property int index
                    Layout.leftMargin: 18
                    Layout.rightMargin: 18
                    Layout.fillWidth: true
                    spacing: 6
                    Label {
                        objectName: "shortcuts.g" + group.index + ".title"
                        text: group.modelData.title.toUpperCase()
                        color: Theme.textDim
                        font.pixelSize: 10
                        font.bold: true
                    }
                    Rectangle {
                        Layout.fillWidth: true
                        implicitHeight: rows.implicitHeight
                        color: Theme.panel
                        radius: 10
                        border.width: 1
                        border.color: Theme.stroke
                        clip: true
                        Column {
                            id: rows
                            width: parent.width
                            Repeater {
                                model: group.modelData.rows
                                Rectangle {
                                    id: row
                                    required property var modelData
                                    required property int index
                                    width: rows.width
                                    implicitHeight: Math.max(keys.implicitHeight, description.implicitHeight) + 10
                                    color: index % 2 === 0
                                           ? Qt.rgba(Theme.panelHi.r, Theme.panelHi.g, Theme.panelHi.b, 0.45)
                                           : "transparent"
                                    // A row's third entry names a symbol drawn before its keys.
                                    readonly property string symbol: row.modelData.length > 2 ? row.modelData[2] : ""
                                    SymbolIcon {
                                        objectName: "shortcuts.g" + group.index + ".row" + row.index + ".symbol"
                                        visible: row.symbol !== ""
                                        x: 10
                                        y: 5 + (keys.implicitHeight - height) / 2
                                        width: 11
                                        height: 11
                                        name: row.symbol
                                        color: Theme.accentB
                                    }
                                    Label {
                                        id: keys
                                        objectName: "shortcuts.g" + group.index + ".row" + row.index + ".keys"
                                        x: row.symbol !== "" ? 10 + 11 + 7 : 10
                                        y: 5
                                        width: 190 - x
                                        text: row.modelData[0]
                                        color: Theme.accentB
                                        font.family: "DejaVu Sans Mono"
                                        font.pixelSize: 11
                                        font.weight: Font.DemiBold
                                        elide: Text.ElideRight
                                    }
                                    Label {
                                        id: description
                                        objectName: "shortcuts.g" + group.index + ".row" + row.index + ".text"
                                        x: 10 + 180 + 12
                                        y: 5
                                        width: row.width - x - 10
                                        text: row.modelData[1]
                                        color: Theme.text
                                        font.pixelSize: 11
                                        wrapMode: Text.WordWrap
                                    }
                                }
                            }
                        }
                    }
                }
            }
            Label {
                Layout.leftMargin: 18
                Layout.rightMargin: 18
                Layout.bottomMargin: 18
                Layout.fillWidth: true
                text: "Space and Shift+Space are plain-key equivalents \u2014 click out of the search field before using them."
                color: Theme.textDim
                font.pixelSize: 10
                wrapMode: Text.WordWrap
            }
        }
    }
}
