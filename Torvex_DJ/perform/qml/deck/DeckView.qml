import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TorvexDJ.Shell
import TorvexDJ.Perform

// One deck: header (platter, letter, title and artist, pop-out, key badge,
// tempo and time), the detail and overview waveforms, transport, pitch,
// stems, scratch pads, loops and hot cues. Everything shown comes from the
// model's deck state; every action goes to the model or the facade. It
// takes dropped audio files and library tracks, and loads a file through
// its context menu.
Rectangle {
    id: deckView
    property string side: "a"
    property bool compact: false
    // Anything with pick(done): done(url) once a file was chosen.
    property var filePicker: defaultPicker
    property real pitch: 0
    property real rangePct: 8
    property bool dropTargeted: false

    readonly property string letter: side.toUpperCase()
    readonly property var deck: side === "a" ? Perform.deckA : side === "b" ? Perform.deckB
                                : side === "c" ? Perform.deckC : Perform.deckD
    readonly property color deckColor: side === "a" ? Theme.accent : side === "b" ? Theme.accentB
                                       : side === "c" ? Theme.warn : Theme.good
    readonly property bool showPlatters: Prefs.revision >= 0 && Prefs.boolValue("ui.showPlatters", true)
    readonly property bool timeShowsRemaining: Prefs.revision >= 0 && Prefs.boolValue("ui.timeShowsRemaining", false)
    readonly property var badgeColor: deck.camelot !== undefined ? DeckLogic.hexColor(deck.camelotColor) : undefined

    objectName: "deck" + letter
    implicitWidth: 440
    implicitHeight: column.implicitHeight + 24
    // The height without the stem strip, which comes and goes with the
    // loaded track (the main window arranges its decks by this height).
    readonly property real heightWithoutStems: implicitHeight - (stemRow.active ? stemRow.implicitHeight + column.spacing : 0)
    radius: 10
    color: Theme.panel
    border.width: 1
    border.color: Theme.stroke

    // The first file URL loads when its type is audio; without one, a
    // positive library id as text loads that track. Answers whether the
    // drop is taken (it is, for any file or text).
    function handleDrop(urls, text) {
        for (let i = 0; urls && i < urls.length; ++i) {
            const url = urls[i]
            if (!String(url).startsWith("file:"))
                continue
            if (DeckLogic.isAudioFile(url))
                Perform.loadFile(url, side)
            return true
        }
        if (text !== undefined && text !== null && String(text) !== "") {
            const id = DeckLogic.libraryId(String(text))
            if (id !== undefined)
                Perform.loadTrack(id, side)
            return true
        }
        return false
    }
    function loadFromPicker() {
        filePicker.pick(function (url) { Perform.loadFile(url, deckView.side) })
    }

    FilePicker { id: defaultPicker }

    // The panel's context menu, under every control.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.RightButton
        onClicked: panelMenu.popup()
        Menu {
            id: panelMenu
            MenuItem {
                objectName: deckView.objectName + ".loadFile"
                text: "Load Track File\u2026"
                onTriggered: deckView.loadFromPicker()
            }
        }
    }

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 12
        spacing: 8

        RowLayout {
            Layout.fillWidth: true
            spacing: 10

            PlatterView {
                visible: deckView.showPlatters
                Layout.preferredWidth: deckView.compact ? 96 : 112
                Layout.preferredHeight: deckView.compact ? 96 : 112
                side: deckView.side
                deck: deckView.deck
                deckColor: deckView.deckColor
            }

            ColumnLayout {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignVCenter
                spacing: 6

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    Rectangle {
                        Layout.preferredWidth: 26
                        Layout.preferredHeight: 26
                        radius: 13
                        color: Qt.rgba(deckView.deckColor.r, deckView.deckColor.g, deckView.deckColor.b, 0.15)
                        Label {
                            objectName: deckView.objectName + ".letter"
                            anchors.centerIn: parent
                            text: deckView.letter
                            color: deckView.deckColor
                            font.pixelSize: 16
                            font.weight: Font.Black
                        }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 1
                        Label {
                            objectName: deckView.objectName + ".title"
                            Layout.fillWidth: true
                            text: deckView.deck.title
                            textFormat: Text.PlainText
                            color: Theme.text
                            font.pixelSize: 13
                            font.weight: Font.DemiBold
                            elide: Text.ElideRight
                            maximumLineCount: 1
                        }
                        Label {
                            objectName: deckView.objectName + ".artist"
                            Layout.fillWidth: true
                            text: deckView.deck.artist === "" ? "\u2014" : deckView.deck.artist
                            textFormat: Text.PlainText
                            color: Theme.textDim
                            font.pixelSize: 11
                            elide: Text.ElideRight
                            maximumLineCount: 1
                        }
                    }
                    PopoutButton {
                        objectName: deckView.objectName + ".popout"
                        visible: !deckView.compact && (deckView.side === "a" || deckView.side === "b")
                        help: "Pop out deck " + deckView.letter
                        onClicked: {
                            if (deckView.side === "a")
                                Popouts.deckAOpen = true
                            else
                                Popouts.deckBOpen = true
                            Windows.open(deckView.side === "a" ? "panel.deckA" : "panel.deckB")
                        }
                    }
                    Rectangle {
                        id: keyBadge
                        objectName: deckView.objectName + ".keyBadge"
                        readonly property color tint: deckView.badgeColor !== undefined ? deckView.badgeColor : Theme.textDim
                        visible: deckView.deck.camelot !== undefined && deckView.deck.camelot !== null
                        implicitWidth: badgeText.implicitWidth + 14
                        implicitHeight: badgeText.implicitHeight + 6
                        radius: height / 2
                        color: Qt.rgba(tint.r, tint.g, tint.b, 0.22)
                        border.width: 1
                        border.color: Qt.rgba(tint.r, tint.g, tint.b, 0.75)
                        Label {
                            id: badgeText
                            objectName: deckView.objectName + ".keyBadge.text"
                            anchors.centerIn: parent
                            text: deckView.deck.camelot || ""
                            color: keyBadge.tint
                            font.pixelSize: 11
                            font.weight: Font.Black
                        }
                        HoverHandler { id: badgeHover }
                        ToolTip.visible: badgeHover.hovered
                        ToolTip.text: deckView.deck.key !== undefined && deckView.deck.key !== null
                                      ? deckView.deck.key + " \u00b7 Camelot " + badgeText.text
                                      : "Camelot " + badgeText.text
                    }
                }

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 10
                    Item {
                        implicitWidth: tempoColumn.implicitWidth
                        implicitHeight: tempoColumn.implicitHeight
                        ColumnLayout {
                            id: tempoColumn
                            spacing: 0
                            Label {
                                objectName: deckView.objectName + ".bpmText"
                                text: deckView.deck.bpmText
                                color: deckView.deckColor
                                font.pixelSize: 17
                                font.bold: true
                                font.family: "DejaVu Sans Mono"
                            }
                            Label {
                                objectName: deckView.objectName + ".bpmSubText"
                                text: deckView.deck.bpmSubText
                                color: Theme.textDim
                                font.pixelSize: 9
                                font.weight: Font.DemiBold
                                font.family: "DejaVu Sans Mono"
                            }
                        }
                        MouseArea {
                            anchors.fill: parent
                            acceptedButtons: Qt.RightButton
                            hoverEnabled: true
                            onClicked: bpmMenu.popup()
                            ToolTip.visible: containsMouse
                            ToolTip.delay: 800
                            ToolTip.text: "Right-click for half/double BPM correction"
                            Menu {
                                id: bpmMenu
                                MenuItem { text: "Double BPM (\u00d72)"; onTriggered: Perform.scaleDeckBpm(deckView.side, 2.0) }
                                MenuItem { text: "Halve BPM (\u00f72)"; onTriggered: Perform.scaleDeckBpm(deckView.side, 0.5) }
                                MenuItem { text: "\u00d71.5"; onTriggered: Perform.scaleDeckBpm(deckView.side, 1.5) }
                                MenuItem { text: "\u00f71.5"; onTriggered: Perform.scaleDeckBpm(deckView.side, 2.0 / 3.0) }
                            }
                        }
                    }
                    Item { Layout.fillWidth: true; Layout.minimumWidth: 4 }
                    Item {
                        implicitWidth: timeColumn.implicitWidth
                        implicitHeight: timeColumn.implicitHeight
                        ColumnLayout {
                            id: timeColumn
                            anchors.right: parent.right
                            spacing: 0
                            Label {
                                objectName: deckView.objectName + ".primaryTimeText"
                                Layout.alignment: Qt.AlignRight
                                text: deckView.timeShowsRemaining ? deckView.deck.remainingText : deckView.deck.elapsedText
                                color: Theme.text
                                font.pixelSize: 17
                                font.bold: true
                                font.family: "DejaVu Sans Mono"
                            }
                            Label {
                                objectName: deckView.objectName + ".secondaryTimeText"
                                Layout.alignment: Qt.AlignRight
                                text: deckView.timeShowsRemaining ? deckView.deck.elapsedText : deckView.deck.remainingText
                                color: Theme.textDim
                                font.pixelSize: 9
                                font.weight: Font.DemiBold
                                font.family: "DejaVu Sans Mono"
                            }
                        }
                        MouseArea {
                            objectName: deckView.objectName + ".timeBlock"
                            anchors.fill: parent
                            hoverEnabled: true
                            onClicked: Prefs.setValue("ui.timeShowsRemaining", !deckView.timeShowsRemaining)
                            ToolTip.visible: containsMouse
                            ToolTip.delay: 800
                            ToolTip.text: "Click to swap elapsed / remaining"
                        }
                    }
                }
            }
        }

        WaveformView {
            objectName: deckView.objectName + ".detailWaveform"
            Layout.fillWidth: true
            Layout.preferredHeight: 62
            style: "detail"
            waveform: deckView.deck.waveform
            progress: deckView.deck.progress
            barColor: deckView.deckColor
            duration: deckView.deck.waveformDuration
            bpm: deckView.deck.waveformBpm
            firstBeat: deckView.deck.waveformFirstBeat

            // A load the core refused, said where it was asked for; the
            // deck underneath keeps its track. A click puts it away.
            Rectangle {
                objectName: deckView.objectName + ".loadErrorBox"
                visible: deckView.deck.loadError !== undefined && deckView.deck.loadError !== null
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                height: Math.min(parent.height, loadErrorText.implicitHeight + 8)
                radius: 5
                color: Qt.rgba(Theme.panel.r, Theme.panel.g, Theme.panel.b, 0.92)
                border.width: 1
                border.color: Theme.warn
                Label {
                    id: loadErrorText
                    objectName: deckView.objectName + ".loadError"
                    anchors.fill: parent
                    anchors.leftMargin: 8
                    anchors.rightMargin: 8
                    verticalAlignment: Text.AlignVCenter
                    text: deckView.deck.loadError || ""
                    textFormat: Text.PlainText
                    color: Theme.warn
                    font.pixelSize: 11
                    font.weight: Font.DemiBold
                    wrapMode: Text.Wrap
                    maximumLineCount: 3
                    elide: Text.ElideRight
                }
                MouseArea {
                    anchors.fill: parent
                    hoverEnabled: true
                    onClicked: Perform.clearLoadError(deckView.side)
                    ToolTip.visible: containsMouse
                    ToolTip.delay: 500
                    ToolTip.text: loadErrorText.text
                }
            }
        }

        WaveformView {
            objectName: deckView.objectName + ".overview"
            Layout.fillWidth: true
            Layout.preferredHeight: 26
            style: "overview"
            waveform: deckView.deck.waveform
            progress: deckView.deck.progress
            barColor: deckView.deckColor
            loopLo: deckView.deck.loopLo
            loopHi: deckView.deck.loopHi
            MouseArea {
                anchors.fill: parent
                onReleased: (mouse) => {
                    const seconds = DeckLogic.overviewSeek(deckView.deck.lengthFrames, mouse.x, width)
                    if (seconds !== undefined)
                        Engine.seek(deckView.side, seconds)
                }
            }
        }

        TransportRow {
            Layout.fillWidth: true
            side: deckView.side
            deck: deckView.deck
            deckColor: deckView.deckColor
        }

        Loader {
            Layout.fillWidth: true
            active: !deckView.compact
            visible: active
            sourceComponent: PitchRow {
                host: deckView
                side: deckView.side
                deckColor: deckView.deckColor
            }
        }

        Loader {
            id: stemRow
            Layout.fillWidth: true
            active: deckView.deck.hasStems === true
            visible: active
            sourceComponent: StemStripView {
                side: deckView.side
                deck: deckView.deck
                deckColor: deckView.deckColor
            }
        }

        ScratchPads {
            Layout.fillWidth: true
            visible: !deckView.compact
            side: deckView.side
            deckColor: deckView.deckColor
        }

        LoopControlsView {
            Layout.fillWidth: true
            side: deckView.side
            deck: deckView.deck
            deckColor: deckView.deckColor
        }

        HotCuePadsView {
            Layout.fillWidth: true
            side: deckView.side
            deck: deckView.deck
        }
    }

    Rectangle {
        anchors.fill: parent
        visible: deckView.dropTargeted
        radius: 10
        color: Qt.rgba(deckView.deckColor.r, deckView.deckColor.g, deckView.deckColor.b, 0.08)
        border.width: 1.5
        border.color: Qt.rgba(deckView.deckColor.r, deckView.deckColor.g, deckView.deckColor.b, 0.55)
    }

    DropArea {
        anchors.fill: parent
        onEntered: (drag) => {
            if (drag.hasUrls || drag.hasText) {
                drag.accept(Qt.CopyAction)
                deckView.dropTargeted = true
            } else {
                drag.accepted = false
            }
        }
        onExited: deckView.dropTargeted = false
        onDropped: (drop) => {
            deckView.dropTargeted = false
            if (deckView.handleDrop(drop.hasUrls ? drop.urls : [], drop.hasText ? drop.text : ""))
                drop.accept(Qt.CopyAction)
        }
    }
}
