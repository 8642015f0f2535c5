import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TorvexDJ.Shell

// The modal alert that ends "Check for Updates…": its texts and buttons come
// from UpdateAlerts; "Download" hands the offered address to the desktop.
// The first button is the default and holds the focus: Return answers with
// the focused button, Escape closes.
Dialog {
    id: alert
    objectName: "updateAlert"
    modal: true
    anchors.centerIn: Overlay.overlay
    width: 420
    title: UpdateAlerts.title
    closePolicy: Popup.CloseOnEscape
    focus: true
    leftPadding: 16
    rightPadding: 16

    Connections {
        target: UpdateAlerts
        function onPresentRequested() {
            alert.open()
        }
    }
    onOpened: if (answers.defaultButton !== null)
                  answers.defaultButton.forceActiveFocus()

    background: Rectangle {
        color: Theme.panel
        radius: 10
        border.width: 1
        border.color: Theme.stroke
    }
    header: Label {
        objectName: "updateAlert.title"
        text: alert.title
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Theme.text
        font.pixelSize: 14
        font.bold: true
        padding: 16
        bottomPadding: 4
    }
    contentItem: Label {
        objectName: "updateAlert.text"
        text: UpdateAlerts.text
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        color: Theme.text
    }

    footer: AnswerRow {
        id: answers
        spacing: 8
        Item {
            Layout.fillWidth: true
        }
        Repeater {
            model: UpdateAlerts.buttons
            delegate: Button {
                id: choice
                objectName: "updateAlert.button." + modelData
                text: modelData
                highlighted: index === 0
                Layout.bottomMargin: 12
                Layout.rightMargin: index === UpdateAlerts.buttons.length - 1 ? 12 : 0
                Component.onCompleted: if (index === 0)
                                           answers.defaultButton = choice
                onClicked: {
                    if (modelData === "Download")
                        UpdateAlerts.download()
                    alert.close()
                }
            }
        }
    }
}
