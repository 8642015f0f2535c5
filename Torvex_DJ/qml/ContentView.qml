import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Torvex
import TorvexDJ

// The main window's content: the header, PERFORM (decks, mixer, sampler,
// library) or PREP, and the docked copilot pane at the right.
Item {
    id: root
    objectName: "content"
    property string mode: "PERFORM"
    readonly property bool showFourDecks: Prefs.revision >= 0 && Prefs.boolValue("ui.showFourDecks", false)
    readonly property bool copilotDocked: Prefs.revision >= 0 && Prefs.boolValue("ui.copilotOpen", false)
                                          && !Popouts.copilotOpen

    Rectangle {
        anchors.fill: parent
        color: Theme.bg
    }

    SplitView {
        anchors.fill: parent
        orientation: Qt.Horizontal
        handle: Item {
            implicitWidth: 6
            readonly property bool lit: SplitHandle.pressed || SplitHandle.hovered
            Rectangle {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 1
                height: parent.height
                color: parent.lit ? Theme.accent : Theme.stroke
            }
        }

        ColumnLayout {
            SplitView.minimumWidth: 720
            SplitView.fillWidth: true
            spacing: 0

            HeaderBar {
                Layout.fillWidth: true
                Layout.leftMargin: 12
                Layout.rightMargin: 12
                Layout.topMargin: 12
                Layout.bottomMargin: 8
                mode: root.mode
                onModeChosen: (m) => root.mode = m
            }
            Loader {
                objectName: "content.area"
                Layout.fillWidth: true
                Layout.fillHeight: true
                sourceComponent: root.mode === "PERFORM" ? performArea : prepArea
            }
        }

        CopilotPanel {
            visible: root.copilotDocked
            SplitView.minimumWidth: 280
            SplitView.preferredWidth: 360
            SplitView.maximumWidth: 520
        }
    }

    MidiToastOverlay {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 16
    }

    // The preparation workspace's model, kept for the content view's lifetime
    // (the PREP area comes and goes with the mode; the model stays).
    PrepModel {
        id: prepModel
        objectName: "prepModel"
        preferences: Prefs
    }

    Component {
        id: prepArea
        Item {
            PrepView {
                anchors.fill: parent
                anchors.margins: 12
                model: prepModel
            }
        }
    }

    Component {
        id: performArea
        SplitView {
            orientation: Qt.Vertical
            // The theme's hairline between decks and library, grabbable over six pixels.
            handle: Item {
                implicitHeight: 6
                readonly property bool lit: SplitHandle.pressed || SplitHandle.hovered
                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width
                    height: 1
                    color: parent.lit ? Theme.accent : Theme.stroke
                }
            }

            ScrollView {
                SplitView.minimumHeight: 260
                SplitView.preferredHeight: root.showFourDecks ? 880 : 700
                SplitView.fillHeight: true
                ScrollBar.vertical.policy: ScrollBar.AlwaysOff
                ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
                contentWidth: availableWidth

                ColumnLayout {
                    width: parent.width
                    spacing: 10

                    AutopilotPanel {
                        Layout.fillWidth: true
                        Layout.leftMargin: 12
                        Layout.rightMargin: 12
                        implicitHeight: 44
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        Layout.leftMargin: 12
                        Layout.rightMargin: 12
                        spacing: 10
                        Loader {
                            Layout.fillWidth: true
                            Layout.alignment: Qt.AlignTop
                            sourceComponent: Popouts.deckAOpen ? deckAPlaceholder : deckA
                        }
                        Loader {
                            Layout.minimumWidth: 280
                            Layout.preferredWidth: 340
                            Layout.maximumWidth: 340
                            Layout.alignment: Qt.AlignTop
                            // The mixer takes its own height; the area scrolls.
                            Layout.preferredHeight: Popouts.mixerOpen ? 300 : -1
                            sourceComponent: Popouts.mixerOpen ? mixerPlaceholder : mixer
                        }
                        Loader {
                            Layout.fillWidth: true
                            Layout.alignment: Qt.AlignTop
                            sourceComponent: Popouts.deckBOpen ? deckBPlaceholder : deckB
                        }
                    }
                    RowLayout {
                        visible: root.showFourDecks
                        Layout.fillWidth: true
                        Layout.leftMargin: 12
                        Layout.rightMargin: 12
                        spacing: 10
                        DeckView {
                            side: "c"
                            compact: true
                            Layout.fillWidth: true
                            Layout.alignment: Qt.AlignTop
                        }
                        Loader {
                            Layout.minimumWidth: 280
                            Layout.preferredWidth: 340
                            Layout.maximumWidth: 340
                            Layout.preferredHeight: item ? item.implicitHeight : 200
                            Layout.alignment: Qt.AlignTop
                            active: root.showFourDecks
                            sourceComponent: Popouts.samplerOpen ? samplerPlaceholder : sampler
                        }
                        DeckView {
                            side: "d"
                            compact: true
                            Layout.fillWidth: true
                            Layout.alignment: Qt.AlignTop
                        }
                    }
                    Loader {
                        visible: !root.showFourDecks
                        active: !root.showFourDecks
                        Layout.fillWidth: true
                        Layout.leftMargin: 12
                        Layout.rightMargin: 12
                        Layout.bottomMargin: 6
                        Layout.preferredHeight: item ? item.implicitHeight : 160
                        sourceComponent: Popouts.samplerOpen ? samplerPlaceholder : sampler
                    }
                }
            }

            Loader {
                SplitView.minimumHeight: 120
                SplitView.preferredHeight: 200
                sourceComponent: Popouts.libraryOpen ? libraryPlaceholder : library
            }
        }
    }

    Component { id: deckA; DeckView { side: "a" } }
    Component { id: deckB; DeckView { side: "b" } }
    Component { id: mixer; MixerView {} }
    Component { id: sampler; SamplerPanelView {} }
    Component {
        id: library
        Item {
            LibraryView {
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 12
                anchors.bottomMargin: 12
            }
        }
    }
    Component { id: deckAPlaceholder; Placeholder { objectName: "placeholder.deckA"; title: "Deck A"; windowId: "panel.deckA" } }
    Component { id: deckBPlaceholder; Placeholder { objectName: "placeholder.deckB"; title: "Deck B"; windowId: "panel.deckB" } }
    Component { id: mixerPlaceholder; Placeholder { objectName: "placeholder.mixer"; title: "Mixer"; windowId: "panel.mixer" } }
    Component { id: samplerPlaceholder; Placeholder { objectName: "placeholder.sampler"; title: "Sampler"; windowId: "panel.sampler" } }
    Component {
        id: libraryPlaceholder
        Item {
            Placeholder {
                objectName: "placeholder.library"
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 12
                anchors.bottomMargin: 12
                title: "Library"
                windowId: "panel.library"
            }
        }
    }
}
