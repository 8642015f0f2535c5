import QtQuick
import QtQuick.Controls
import TorvexDJ.Shell
import TorvexDJ

// The main window. Qt cannot draw under the title bar: the window is filled
// with the palette's background instead. The application shows it once it
// has set it up. Its menu bar holds every menu; the keys work in every
// window of the application.
ApplicationWindow {
    id: window
    objectName: "mainWindow"
    title: "Torvex DJ"
    width: 1440
    height: 920
    visible: false
    color: Theme.bg
    // The menu bar, its menus, the tooltips and the alerts in the palette's
    // colours (PanelWindow gives the other windows the same roles).
    palette.window: Theme.panel
    palette.windowText: Theme.text
    palette.button: Theme.panelHi
    palette.buttonText: Theme.text
    palette.base: Theme.panel
    palette.text: Theme.text
    palette.highlight: Theme.accent
    palette.highlightedText: "white"
    palette.mid: Theme.stroke
    palette.dark: Theme.stroke
    palette.light: Theme.panelHi
    palette.midlight: Theme.panelHi
    palette.toolTipBase: Theme.panelHi
    palette.toolTipText: Theme.text
    palette.placeholderText: Theme.textDim

    menuBar: AppCommands {
        id: commands
    }

    ContentView {
        anchors.fill: parent
    }

    AppShortcuts {
        commands: commands
    }

    UpdateAlert {}

    QuitDialog {}
}
