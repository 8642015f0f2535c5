import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TorvexDJ.Shell
import TorvexDJ.Recording
import TorvexDJ

// The main window's header: logo, status dot, name, mode switch, deck-count
// chip, recording control, copilot chip, output device and version.
RowLayout {
    id: header
    objectName: "header"
    property string mode: "PERFORM"
    readonly property bool showFourDecks: Prefs.revision >= 0 && Prefs.boolValue("ui.showFourDecks", false)
    readonly property bool copilotOpen: Prefs.revision >= 0 && Prefs.boolValue("ui.copilotOpen", false)
    signal modeChosen(string mode)

    spacing: 10

    BrandAvatar {
        objectName: "header.logo"
        Layout.leftMargin: 4
        source: Brand.logo
        size: 30
    }
    Rectangle {
        objectName: "header.statusDot"
        width: 8
        height: 8
        radius: 4
        color: App.running ? Theme.good : Theme.warn
    }
    Label {
        objectName: "header.torvex"
        text: "TORVEX"
        color: Theme.accent
        font.pixelSize: 15
        font.weight: Font.Black
    }
    Label {
        objectName: "header.dj"
        text: "DJ"
        color: Theme.text
        font.pixelSize: 15
        font.weight: Font.Black
    }
    Item { Layout.fillWidth: true }
    ModeSwitch {
        objectName: "header.modeSwitch"
        mode: header.mode
        onChosen: (m) => header.modeChosen(m)
    }
    Item { Layout.fillWidth: true }
    Chip {
        objectName: "header.deckCount"
        on: header.showFourDecks
        symbol: on ? "rectangle.grid.2x2.fill" : "rectangle.grid.1x2"
        text: on ? "4 DECKS" : "2 DECKS"
        ToolTip.text: "Show 2 or 4 decks (Ctrl+Alt+4)"
        ToolTip.visible: hovered
        onClicked: Prefs.setValue("ui.showFourDecks", !header.showFourDecks)
    }
    RecordControl {}
    Chip {
        objectName: "header.copilot"
        on: header.copilotOpen
        symbol: "sparkles"
        text: "COPILOT"
        ToolTip.text: "DJ Copilot (Ctrl+Alt+C)"
        ToolTip.visible: hovered
        onClicked: Prefs.setValue("ui.copilotOpen", !header.copilotOpen)
        TapHandler {
            acceptedButtons: Qt.RightButton
            onTapped: copilotMenu.popup()
        }
        Menu {
            id: copilotMenu
            MenuItem {
                objectName: "header.copilot.popOut"
                text: "Pop Out Copilot"
                onTriggered: {
                    Prefs.setValue("ui.copilotOpen", true)
                    Popouts.copilotOpen = true
                    Windows.open("panel.copilot")
                }
            }
        }
    }
    Shortcut {
        sequence: "Ctrl+Alt+C"
        onActivated: Prefs.setValue("ui.copilotOpen", !header.copilotOpen)
    }
    Row {
        spacing: 4
        SymbolIcon {
            width: 11
            height: 11
            anchors.verticalCenter: parent.verticalCenter
            name: "hifispeaker.fill"
            color: Theme.textDim
        }
        Label {
            objectName: "header.deviceName"
            anchors.verticalCenter: parent.verticalCenter
            text: App.deviceName
            color: Theme.textDim
            font.pixelSize: 11
        }
    }
    Label {
        objectName: "header.abiText"
        Layout.rightMargin: 4
        text: "ABI " + App.abiVersion
        color: Theme.textDim
        font.pixelSize: 10
        font.family: "DejaVu Sans Mono"
    }
}
