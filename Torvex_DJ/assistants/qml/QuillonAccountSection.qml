import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TorvexDJ.Shell
import TorvexDJ.Assistants

// The gateway account: its status, a sign-in in the browser with the code
// to confirm, and sign-out. The status is read each time the section comes
// into view (`active`); going out of view stops a pending sign-in's polls.
// accountChanged follows a sign-in that ended signed in and every sign-out.
Rectangle {
    id: section
    property bool active: true
    property alias state: account
    signal accountChanged()

    implicitWidth: column.implicitWidth + 24
    implicitHeight: column.implicitHeight + 24
    color: Theme.panel
    radius: 10
    border.width: 1
    border.color: Theme.stroke

    QuillonAccountModel {
        id: account
        objectName: "quillonAccountModel"
        onAccountChanged: section.accountChanged()
    }
    function follow() {
        if (active)
            account.refreshStatus()
        else
            account.disappear()
    }
    onActiveChanged: follow()
    Component.onCompleted: follow()
    Component.onDestruction: account.disappear()

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 12
        spacing: 8
        Label {
            text: "QUILLON ACCOUNT"
            color: Theme.textDim
            font.pixelSize: 10
            font.bold: true
        }

        RowLayout {
            visible: account.phase === "unknown" || account.phase === "starting"
            spacing: 8
            Spinner {
                implicitWidth: 12
                implicitHeight: 12
            }
            Label {
                objectName: "account.progress"
                text: account.phase === "starting" ? "Contacting Quillon\u2026" : "Checking account\u2026"
                color: Theme.textDim
                font.pixelSize: 11
            }
        }

        ColumnLayout {
            visible: account.phase === "signedOut"
            Layout.fillWidth: true
            spacing: 8
            Button {
                objectName: "account.signIn"
                text: "Sign in with Quillon"
                onClicked: account.startSignIn()
            }
            Label {
                Layout.fillWidth: true
                text: "One click: approve in your browser and the copilot is configured with a metered API key \u2014 no key copying. New accounts start with free trial credits."
                color: Theme.textDim
                font.pixelSize: 11
                wrapMode: Text.WordWrap
            }
        }

        ColumnLayout {
            visible: account.phase === "waiting"
            Layout.fillWidth: true
            spacing: 8
            RowLayout {
                spacing: 10
                TextEdit {
                    objectName: "account.code"
                    text: account.phase === "waiting" ? account.phaseText : ""
                    readOnly: true
                    selectByMouse: true
                    color: Theme.text
                    font.family: "DejaVu Sans Mono"
                    font.pixelSize: 16
                    font.bold: true
                }
                Spinner {
                        implicitWidth: 12
                    implicitHeight: 12
                }
                Label {
                    text: "Waiting for browser approval\u2026"
                    color: Theme.textDim
                    font.pixelSize: 11
                }
            }
            RowLayout {
                spacing: 8
                Button {
                    objectName: "account.openAgain"
                    text: "Open Browser Again"
                    onClicked: account.openVerificationUrl()
                }
                Button {
                    objectName: "account.cancel"
                    text: "Cancel"
                    onClicked: account.cancelSignIn()
                }
            }
            Label {
                Layout.fillWidth: true
                text: "Confirm this code in the browser window that just opened, then approve the sign-in."
                color: Theme.textDim
                font.pixelSize: 11
                wrapMode: Text.WordWrap
            }
        }

        ColumnLayout {
            visible: account.phase === "signedIn"
            Layout.fillWidth: true
            spacing: 8
            RowLayout {
                Layout.fillWidth: true
                spacing: 6
                Rectangle {
                    implicitWidth: 6
                    implicitHeight: 6
                    radius: 3
                    color: Theme.good
                }
                Label {
                    objectName: "account.summary"
                    text: account.phase === "signedIn" ? account.phaseText : ""
                    color: Theme.text
                    font.pixelSize: 11
                }
                Item { Layout.fillWidth: true }
                Button {
                    objectName: "account.refresh"
                    text: "Refresh"
                    onClicked: account.refreshStatus()
                }
                Button {
                    objectName: "account.signOut"
                    text: "Sign Out"
                    onClicked: account.signOut()
                }
            }
            Label {
                Layout.fillWidth: true
                text: "The copilot key is stored in the system keyring. Credits are metered per use; manage your account at " + account.accountSite + "."
                color: Theme.textDim
                font.pixelSize: 11
                wrapMode: Text.WordWrap
            }
        }

        RowLayout {
            visible: account.phase === "failed"
            Layout.fillWidth: true
            spacing: 6
            Rectangle {
                implicitWidth: 6
                implicitHeight: 6
                radius: 3
                color: Theme.warn
            }
            Label {
                objectName: "account.message"
                Layout.fillWidth: true
                text: account.phase === "failed" ? account.phaseText : ""
                color: Theme.text
                font.pixelSize: 11
                wrapMode: Text.WordWrap
            }
            Button {
                objectName: "account.tryAgain"
                text: "Try Again"
                onClicked: account.startSignIn()
            }
        }
    }
}
