import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TorvexDJ.Shell
import TorvexDJ.Recording

// The recorded sets: title, LIVE / M4A / format badges, date, length and
// track count, and the buttons that play, reveal, copy the tracklist of
// and delete a set. Lists the model's `sessions`; the list does not poll.
Dialog {
    id: sheet
    objectName: "sets"
    required property RecordingModel model
    // The set whose deletion is being confirmed, or null.
    property var pendingDelete: null

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: 640
    height: 420
    modal: true
    padding: 14
    closePolicy: Popup.CloseOnEscape
    onClosed: pendingDelete = null

    background: Rectangle {
        color: Theme.bg
        radius: 10
        border.width: 1
        border.color: Theme.stroke
    }

    function badgeText(format) { return String(format).toUpperCase() }
    function detailText(s) {
        return sheet.model.dateText(s.startedAtMs) + "  \u00b7  " + sheet.model.clockText(s.durationMs)
               + "  \u00b7  " + s.chapterCount.toFixed(0) + " tracks"
    }

    contentItem: ColumnLayout {
        spacing: 10
        RowLayout {
            Layout.fillWidth: true
            Label {
                text: "RECORDED SETS"
                color: Theme.accent
                font.pixelSize: 13
                font.weight: Font.Black
            }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "sets.done"
                text: "Done"
                onClicked: sheet.close()
            }
        }
        ColumnLayout {
            objectName: "sets.empty"
            visible: sheet.model.sessions.length === 0
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 6
            Item { Layout.fillHeight: true }
            SymbolIcon {
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: 28
                Layout.preferredHeight: 28
                name: "record.circle"
                color: Theme.textDim
            }
            Label {
                objectName: "sets.emptyText"
                Layout.alignment: Qt.AlignHCenter
                text: "No recordings yet \u2014 hit REC in the header to capture your set."
                color: Theme.textDim
                font.pixelSize: 12
            }
            Item { Layout.fillHeight: true }
        }
        ScrollView {
            id: scroll
            objectName: "sets.list"
            visible: sheet.model.sessions.length > 0
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            ScrollBar.vertical.policy: ScrollBar.AsNeeded
            Column {
                width: scroll.availableWidth
                spacing: 6
                Repeater {
                    model: sheet.model.sessions
                    Rectangle {
                        id: row
                        required property var modelData
                        required property int index
                        readonly property string prefix: "sets.row" + index
                        width: parent.width
                        implicitHeight: rowLayout.implicitHeight + 16
                        radius: 8
                        color: Theme.panel
                        border.width: 1
                        border.color: Theme.stroke
                        RowLayout {
                            id: rowLayout
                            anchors.fill: parent
                            anchors.leftMargin: 10
                            anchors.rightMargin: 10
                            anchors.topMargin: 8
                            anchors.bottomMargin: 8
                            spacing: 10
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 2
                                RowLayout {
                                    spacing: 6
                                    Layout.fillWidth: true
                                    Label {
                                        objectName: row.prefix + ".title"
                                        Layout.maximumWidth: 300
                                        text: row.modelData.title
                                        textFormat: Text.PlainText
                                        color: Theme.text
                                        font.pixelSize: 12
                                        font.bold: true
                                        elide: Text.ElideRight
                                    }
                                    Label {
                                        objectName: row.prefix + ".live"
                                        visible: row.modelData.status === "recording"
                                        text: "LIVE"
                                        color: Theme.standardRed
                                        font.pixelSize: 9
                                        font.weight: Font.Black
                                    }
                                    Badge {
                                        objectName: row.prefix + ".m4a"
                                        visible: row.modelData.hasAac
                                        text: "M4A"
                                    }
                                    Badge {
                                        objectName: row.prefix + ".format"
                                        text: sheet.badgeText(row.modelData.format)
                                    }
                                }
                                Label {
                                    objectName: row.prefix + ".detail"
                                    text: sheet.detailText(row.modelData)
                                    color: Theme.textDim
                                    font.pixelSize: 10
                                }
                            }
                            IconButton {
                                objectName: row.prefix + ".play"
                                symbol: "play.fill"
                                tooltip: "Play"
                                onClicked: Desktop.openRecording(row.modelData.hasAac ? row.modelData.aacPath
                                                                                      : row.modelData.outputPath)
                            }
                            IconButton {
                                objectName: row.prefix + ".reveal"
                                symbol: "magnifyingglass"
                                tooltip: "Reveal in File Manager"
                                onClicked: Desktop.revealRecording(row.modelData.outputPath)
                            }
                            IconButton {
                                objectName: row.prefix + ".copy"
                                symbol: sheet.model.copiedSessionId === row.modelData.id ? "checkmark" : "doc.on.doc"
                                tooltip: "Copy tracklist (YouTube timestamps)"
                                onClicked: sheet.model.copyTracklist(row.modelData.id)
                            }
                            IconButton {
                                objectName: row.prefix + ".delete"
                                symbol: "trash"
                                tooltip: "Delete\u2026"
                                onClicked: {
                                    sheet.pendingDelete = row.modelData
                                    confirm.open()
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    Dialog {
        id: confirm
        objectName: "sets.confirm"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        closePolicy: Popup.CloseOnEscape
        title: sheet.pendingDelete ? "Delete \u201c" + sheet.pendingDelete.title + "\u201d?" : ""
        onClosed: sheet.pendingDelete = null
        background: Rectangle {
            color: Theme.panel
            radius: 10
            border.width: 1
            border.color: Theme.stroke
        }
        header: Label {
            objectName: "sets.confirm.title"
            text: confirm.title
            color: Theme.text
            font.pixelSize: 13
            font.bold: true
            padding: 14
        }
        contentItem: ColumnLayout {
            spacing: 6
            Button {
                objectName: "sets.confirm.files"
                Layout.fillWidth: true
                text: "Delete recording + files"
                palette.buttonText: Theme.standardRed
                onClicked: {
                    if (sheet.pendingDelete)
                        sheet.model.remove(sheet.pendingDelete.id, true)
                    confirm.close()
                }
            }
            Button {
                objectName: "sets.confirm.listOnly"
                Layout.fillWidth: true
                text: "Remove from list only"
                onClicked: {
                    if (sheet.pendingDelete)
                        sheet.model.remove(sheet.pendingDelete.id, false)
                    confirm.close()
                }
            }
            Button {
                objectName: "sets.confirm.cancel"
                Layout.fillWidth: true
                text: "Cancel"
                onClicked: confirm.close()
            }
        }
    }
}
