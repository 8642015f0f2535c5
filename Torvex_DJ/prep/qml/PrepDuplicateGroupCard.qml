import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TorvexDJ.Shell
import TorvexDJ.Prep

// One pending duplicate group: its badges, a row per member (a click makes
// the member the keeper), and the actions that keep the keeper and remove
// the others from the library, remove them and move their files into the
// trash folder after a confirmation, or dismiss the group. Texts, the
// keeper and the calls come from `cardState`.
Rectangle {
    id: card
    required property var groupId
    property PrepModel model: null
    property PrepDuplicatesScreen screen: null
    // Presents the trash confirmation; the alert resets it as it closes.
    property bool confirmTrash: false
    onConfirmTrashChanged: if (confirmTrash) trashAlert.open()

    objectName: "duplicates.card" + groupId
    implicitHeight: column.implicitHeight + 20
    radius: 8
    color: Qt.rgba(Theme.panelHi.r, Theme.panelHi.g, Theme.panelHi.b, 0.6)

    component Badge: Rectangle {
        property alias text: label.text
        property color tint: Theme.accent
        implicitWidth: label.implicitWidth + 12
        implicitHeight: label.implicitHeight + 4
        radius: height / 2
        color: Qt.rgba(tint.r, tint.g, tint.b, 0.16)
        Text {
            id: label
            anchors.centerIn: parent
            color: parent.tint
            font.pixelSize: 9
            font.weight: Font.Black
        }
    }

    PrepDuplicateCardState {
        id: cardState
        screen: card.screen
        groupId: card.groupId
    }

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 10
        spacing: 8

        RowLayout {
            objectName: card.objectName + ".badges"
            spacing: 6
            Badge {
                objectName: card.objectName + ".classification"
                text: cardState.classificationLabel
                tint: Theme.accent
            }
            Badge {
                objectName: card.objectName + ".confidence"
                text: cardState.confidenceText
                tint: Theme[cardState.confidenceRole]
            }
            Badge {
                objectName: card.objectName + ".similarity"
                text: cardState.similarityText
                tint: Theme.textDim
            }
            Item {
                Layout.fillWidth: true
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4
            Repeater {
                model: cardState.members
                delegate: AbstractButton {
                    id: member
                    required property var modelData
                    readonly property bool keeper: modelData.keeper
                    objectName: card.objectName + ".member" + modelData.trackId
                    Layout.fillWidth: true
                    implicitHeight: memberLine.implicitHeight + 10
                    onClicked: cardState.choose(modelData.trackId)
                    background: Rectangle {
                        radius: 6
                        color: member.keeper ? Qt.rgba(Theme.good.r, Theme.good.g, Theme.good.b, 0.08)
                                             : Qt.rgba(Theme.panel.r, Theme.panel.g, Theme.panel.b, 0.6)
                    }
                    contentItem: Item {
                        RowLayout {
                            id: memberLine
                            anchors.fill: parent
                            anchors.leftMargin: 8
                            anchors.rightMargin: 8
                            spacing: 8
                            SymbolIcon {
                                implicitWidth: 12
                                implicitHeight: 12
                                name: member.keeper ? "largecircle.fill.circle" : "circle"
                                color: member.keeper ? Theme.good : Theme.textDim
                            }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 1
                                RowLayout {
                                    Layout.fillWidth: true
                                    spacing: 6
                                    Text {
                                        text: member.modelData.title
                                        textFormat: Text.PlainText
                                        elide: Text.ElideRight
                                        color: Theme.text
                                        font.pixelSize: 11
                                        font.weight: Font.DemiBold
                                    }
                                    Text {
                                        text: member.modelData.artist
                                        textFormat: Text.PlainText
                                        elide: Text.ElideRight
                                        color: Theme.textDim
                                        font.pixelSize: 11
                                    }
                                    Rectangle {
                                        objectName: member.objectName + ".keep"
                                        visible: member.keeper
                                        implicitWidth: keepText.implicitWidth + 8
                                        implicitHeight: keepText.implicitHeight + 2
                                        radius: height / 2
                                        color: Qt.rgba(Theme.good.r, Theme.good.g, Theme.good.b, 0.2)
                                        Text {
                                            id: keepText
                                            anchors.centerIn: parent
                                            text: "KEEP"
                                            color: Theme.good
                                            font.pixelSize: 8
                                            font.weight: Font.Black
                                        }
                                    }
                                    Item {
                                        Layout.fillWidth: true
                                    }
                                }
                                Text {
                                    Layout.fillWidth: true
                                    text: member.modelData.path
                                    textFormat: Text.PlainText
                                    elide: Text.ElideMiddle
                                    maximumLineCount: 1
                                    color: Theme.textDim
                                    font.pixelSize: 9
                                    font.family: "DejaVu Sans Mono"
                                }
                            }
                            Text {
                                objectName: member.objectName + ".bitrate"
                                text: member.modelData.bitrateText
                                color: Theme.textDim
                                font.pixelSize: 10
                                font.family: "DejaVu Sans Mono"
                            }
                            Text {
                                text: member.modelData.durationLabel
                                color: Theme.textDim
                                font.pixelSize: 10
                                font.family: "DejaVu Sans Mono"
                            }
                        }
                    }
                }
            }
        }

        RowLayout {
            spacing: 8
            PlainButton {
                objectName: card.objectName + ".remove"
                text: "Remove From Library"
                size: 10
                weight: Font.Bold
                tint: Theme.accent
                fill: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.16)
                fillRadius: 5
                padX: 9
                implicitHeight: 22
                help: cardState.removeHelpText
                onClicked: cardState.removeFromLibrary()
            }
            PlainButton {
                objectName: card.objectName + ".trash"
                text: "Remove & Trash Files\u2026"
                size: 10
                weight: Font.Bold
                tint: Theme.warn
                fill: Qt.rgba(Theme.warn.r, Theme.warn.g, Theme.warn.b, 0.14)
                fillRadius: 5
                padX: 9
                implicitHeight: 22
                onClicked: card.confirmTrash = true
            }
            PlainButton {
                objectName: card.objectName + ".dismiss"
                text: "Dismiss"
                size: 10
                weight: Font.DemiBold
                tint: Theme.textDim
                help: "Not duplicates \u2014 hide this group."
                onClicked: cardState.dismiss()
            }
            Item {
                Layout.fillWidth: true
            }
        }
    }

    PrepAlert {
        id: trashAlert
        objectName: card.objectName + ".trashAlert"
        title: cardState.trashDialogTitle
        message: cardState.trashDialogMessage
        acceptText: cardState.trashButtonTitle
        destructive: true
        onAccepted: cardState.moveToTrash()
        onClosed: card.confirmTrash = false
    }
}
