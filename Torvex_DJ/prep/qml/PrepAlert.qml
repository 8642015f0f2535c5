import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TorvexDJ.Shell
import TorvexDJ.Prep

// A modal alert of the preparation screens: a title, an optional message,
// an optional text field and two buttons. Escape and "Cancel" reject; the
// accept button and Return (in the field, or anywhere while no field shows)
// accept. Children are named after the alert: "<name>.field",
// "<name>.accept", "<name>.cancel".
Dialog {
    id: alert
    property string message
    property bool hasField: false
    property string placeholder
    property alias fieldText: field.text
    property string acceptText: "OK"
    property bool destructive: false

    modal: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: 360
    Overlay.modal: Rectangle {
        color: Qt.rgba(0, 0, 0, 0.45)
    }
    // The controls inside (pickers, buttons) in the window's palette.
    palette.window: Theme.panel
    palette.windowText: Theme.text
    palette.base: Theme.panelHi
    palette.alternateBase: Theme.panel
    palette.text: Theme.text
    palette.button: Theme.panelHi
    palette.buttonText: Theme.text
    palette.highlight: Theme.accent
    palette.highlightedText: Theme.text
    palette.placeholderText: Theme.textDim
    closePolicy: Popup.CloseOnEscape
    padding: 16
    topPadding: 6
    onOpened: if (alert.hasField) field.forceActiveFocus()

    background: Rectangle {
        color: Theme.panel
        radius: 10
        border.width: 1
        border.color: Theme.stroke
    }
    header: Label {
        objectName: alert.objectName + ".title"
        text: alert.title
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Theme.text
        font.pixelSize: 13
        font.bold: true
        padding: 16
        bottomPadding: 4
    }
    contentItem: ColumnLayout {
        spacing: 8
        Label {
            objectName: alert.objectName + ".message"
            visible: alert.message !== ""
            Layout.fillWidth: true
            text: alert.message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.textDim
            font.pixelSize: 11
        }
        TextField {
            id: field
            objectName: alert.objectName + ".field"
            visible: alert.hasField
            Layout.fillWidth: true
            placeholderText: alert.placeholder
            color: Theme.text
            placeholderTextColor: Theme.textDim
            font.pixelSize: 12
            padding: 6
            background: Rectangle {
                radius: 6
                color: Theme.panelHi
            }
            onAccepted: alert.accept()
        }
    }
    footer: RowLayout {
        spacing: 8
        Item {
            Layout.fillWidth: true
        }
        Button {
            objectName: alert.objectName + ".cancel"
            text: "Cancel"
            Layout.bottomMargin: 12
            onClicked: alert.reject()
        }
        Button {
            objectName: alert.objectName + ".accept"
            text: alert.acceptText
            Layout.rightMargin: 16
            Layout.bottomMargin: 12
            palette.buttonText: alert.destructive ? Theme.kill : Theme.text
            onClicked: alert.accept()
        }
    }
    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: alert.opened && !alert.hasField
        onActivated: alert.accept()
    }
}
