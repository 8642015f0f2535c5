import QtQuick
import QtQuick.Controls
import QtQuick.Window
import TorvexDJ.Shell
import TorvexDJ.Perform

// The deck's turntable. It repaints on every frame while the deck plays or
// a jog holds it, and only while its window is shown (X11 reports no
// covered windows: hidden or minimised pauses it). It pushes the platter
// feel and needle noise preferences to the engine when shown and on every
// change.
Item {
    id: view
    property string side: "a"
    property var deck: ({})
    property color deckColor: Theme.accent
    readonly property alias platter: item

    readonly property bool platterArtwork: Prefs.revision >= 0 && Prefs.boolValue("ui.platterArtwork", true)
    readonly property string platterFeel: Prefs.revision >= 0 ? Prefs.stringValue("scratch.platterFeel", "tight") : "tight"
    readonly property bool needleNoise: Prefs.revision >= 0 && Prefs.boolValue("scratch.needleNoise", false)
    readonly property bool windowHidden: Window.window === null || !Window.window.visible
                                         || Window.visibility === Window.Minimized
                                         || Window.visibility === Window.Hidden
    readonly property bool paused: windowHidden || (!item.dragging && !(deck.playing === true))

    function pushSettings() {
        Engine.platterSettings(side, platterFeel, needleNoise)
    }
    Component.onCompleted: pushSettings()
    onPlatterFeelChanged: pushSettings()
    onNeedleNoiseChanged: pushSettings()

    PlatterItem {
        id: item
        objectName: "deck" + view.side.toUpperCase() + ".platter"
        anchors.centerIn: parent
        width: Math.min(view.width, view.height)
        height: width
        deckColor: view.deckColor
        rimColor: Theme.panelHi
        hasTrack: view.deck.loaded === true
        positionSeconds: view.deck.positionSeconds || 0
        durationSeconds: view.deck.lengthSeconds || 0
        playing: view.deck.playing === true
        snapshotAt: view.deck.snapshotAt || 0
        step: view.deck.step
        stretchRatio: view.deck.stretchRatio
        artwork: view.deck.artwork
        showArtwork: view.platterArtwork
        onTouch: (touched, handRate) => Engine.platterTouch(view.side, touched, handRate)

        HoverHandler { id: hover }
        ToolTip.visible: hover.hovered
        ToolTip.delay: 800
        ToolTip.text: item.hasTrack ? "Jog: drag to seek (1 turn = 1.8 s of track)" : "Load a track to spin"
    }

    FrameAnimation {
        running: !view.paused
        onTriggered: item.advance()
    }
}
