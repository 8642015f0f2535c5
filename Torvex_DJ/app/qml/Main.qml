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

    // A bar of the content's scroll lanes, drawn as the decks' pane's bar.
    component LaneBar: ScrollBar {
        id: bar
        property bool shown: false
        policy: shown ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        visible: shown
        contentItem: Rectangle {
            implicitWidth: 8
            implicitHeight: 8
            radius: 4
            color: bar.pressed ? Theme.text : Theme.textDim
            opacity: 0.7
        }
    }

    menuBar: AppCommands {
        id: commands
    }

    // The content is laid out at its minimum of 1100 x 720 at least: in a
    // window below that (on a smaller screen) it scrolls, with a bar in a
    // lane of its own at the right and at the bottom, rather than lying off
    // the screen. It moves by the bars and the wheel, never by a drag,
    // which belongs to the knobs, faders and platters; at or above the
    // minimum nothing moves at all.
    Flickable {
        id: contentScroll
        objectName: "mainWindow.scroll"
        anchors.fill: parent
        interactive: false
        readonly property size minimum: Windows.contentMinimum
        readonly property real lane: 10
        readonly property bool tooLow: height < minimum.height
        readonly property bool overflowsH: width - (tooLow ? lane : 0) < minimum.width
        readonly property bool overflowsV: tooLow || (overflowsH && height - lane < minimum.height)
        clip: overflowsH || overflowsV
        contentWidth: Math.max(width - (overflowsV ? lane : 0), minimum.width)
        contentHeight: Math.max(height - (overflowsH ? lane : 0), minimum.height)

        ScrollBar.vertical: LaneBar {
            objectName: "mainWindow.scroll.vertical"
            shown: contentScroll.overflowsV
        }
        ScrollBar.horizontal: LaneBar {
            objectName: "mainWindow.scroll.horizontal"
            shown: contentScroll.overflowsH
        }
        // The wheel where nothing inside took it (the decks' pane and the
        // library's list scroll themselves first).
        WheelHandler {
            enabled: contentScroll.overflowsH || contentScroll.overflowsV
            onWheel: (event) => {
                const dy = event.angleDelta.y !== 0 ? event.angleDelta.y : event.pixelDelta.y
                const dx = event.angleDelta.x !== 0 ? event.angleDelta.x : event.pixelDelta.x
                contentScroll.contentY = Math.max(0, Math.min(contentScroll.contentHeight - contentScroll.height,
                                                              contentScroll.contentY - dy / 2))
                contentScroll.contentX = Math.max(0, Math.min(contentScroll.contentWidth - contentScroll.width,
                                                              contentScroll.contentX - dx / 2))
            }
        }

        ContentView {
            width: contentScroll.contentWidth
            height: contentScroll.contentHeight
        }
    }

    AppShortcuts {
        commands: commands
    }

    UpdateAlert {}

    QuitDialog {}
}
