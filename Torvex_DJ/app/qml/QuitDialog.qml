import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TorvexDJ.Shell
import TorvexDJ

// The question a quit asks while a deck plays or a set is recorded, shown
// while QuitGuard is asking. Cancel holds the focus, so that a stray key
// quits nothing: Return answers with the focused button (Tab moves to
// Quit), Escape cancels, except while the recording stops.
Dialog {
    id: dialog
    objectName: "quitDialog"
    modal: true
    anchors.centerIn: Overlay.overlay
    width: 440
    closePolicy: QuitGuard.stopping ? Popup.NoAutoClose : Popup.CloseOnEscape
    leftPadding: 16
    rightPadding: 16

    function follow() {
        if (QuitGuard.asking && !dialog.opened)
            dialog.open()
        else if (!QuitGuard.asking && dialog.visible)
            dialog.close()
    }

    Connections {
        target: QuitGuard
        function onChanged() {
            dialog.follow()
        }
    }
    Component.onCompleted: follow()
    onOpened: cancelButton.forceActiveFocus()
    // Escape closes the popup: the question is cancelled.
    onClosed: {
        if (QuitGuard.asking)
            QuitGuard.cancel()
    }

    background: Rectangle {
        color: Theme.panel
        radius: 10
        border.width: 1
        border.color: Theme.stroke
    }
    header: Label {
        objectName: "quitDialog.title"
        text: QuitGuard.title
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Theme.text
        font.pixelSize: 14
        font.bold: true
        padding: 16
        bottomPadding: 4
    }
    contentItem: ColumnLayout {
        spacing: 8
        Label {
            objectName: "quitDialog.text"
            Layout.fillWidth: true
            text: QuitGuard.text
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            color: Theme.text
        }
        Label {
            objectName: "quitDialog.error"
            Layout.fillWidth: true
            visible: QuitGuard.error !== ""
            text: QuitGuard.error
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            color: Theme.warn
        }
    }

    footer: AnswerRow {
        spacing: 8
        defaultButton: cancelButton
        Item {
            Layout.fillWidth: true
        }
        Button {
            id: cancelButton
            objectName: "quitDialog.cancel"
            text: "Cancel"
            enabled: !QuitGuard.stopping
            Layout.bottomMargin: 12
            onClicked: QuitGuard.cancel()
        }
        Button {
            objectName: "quitDialog.confirm"
            text: QuitGuard.confirmText
            enabled: !QuitGuard.stopping
            highlighted: true
            Layout.bottomMargin: 12
            Layout.rightMargin: 12
            onClicked: QuitGuard.confirm()
        }
    }
}
