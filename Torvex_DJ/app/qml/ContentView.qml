import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TorvexDJ.Shell
import TorvexDJ.Library
import TorvexDJ.Perform
import TorvexDJ.Prep
import TorvexDJ.Settings
import TorvexDJ.Assistants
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
            id: performSplit
            objectName: "perform.split"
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

            // The height the library leaves the decks: all but its 120 and the
            // handle; and what it leaves them while it keeps its ideal 200.
            readonly property real deckRoom: Math.max(260, height - 6 - 120)
            readonly property real deckShare: Math.max(260, height - 6 - 200)

            ScrollView {
                id: deckScroll
                objectName: "perform.decks"
                // As tall as the decks, mixer and sampler need where the
                // library can keep its 200; else the decks (and, with four,
                // the sampler) come first, down to the library's 120. The
                // library takes the rest.
                SplitView.minimumHeight: 260
                SplitView.preferredHeight: Math.min(deckColumn.implicitHeight,
                                                    Math.max(performSplit.deckShare,
                                                             Math.min(deckColumn.essentialHeight, performSplit.deckRoom)))
                // Whatever does not fit scrolls, and the bar says so.
                readonly property bool overflows: deckColumn.implicitHeight > height + 0.5
                ScrollBar.vertical: ScrollBar {
                    id: deckBar
                    objectName: "perform.decks.scrollBar"
                    parent: deckScroll
                    x: deckScroll.width - width
                    y: deckScroll.topPadding
                    height: deckScroll.availableHeight
                    policy: deckScroll.overflows ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                    contentItem: Rectangle {
                        implicitWidth: 8
                        radius: 4
                        color: deckBar.pressed ? Theme.text : Theme.textDim
                        opacity: 0.7
                    }
                }
                ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
                contentWidth: availableWidth
                contentHeight: deckColumn.implicitHeight

                PerformDeckColumn {
                    id: deckColumn
                    // The bar keeps its own lane beside the right-hand deck.
                    width: deckScroll.availableWidth - (deckScroll.overflows ? deckBar.width : 0)
                    fourDecks: root.showFourDecks
                    room: performSplit.deckRoom
                }
            }

            Loader {
                SplitView.minimumHeight: 120
                SplitView.preferredHeight: 200
                SplitView.fillHeight: true
                sourceComponent: Popouts.libraryOpen ? libraryPlaceholder : library
            }
        }
    }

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
