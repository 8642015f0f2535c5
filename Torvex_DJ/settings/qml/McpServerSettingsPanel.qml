import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TorvexDJ.Shell
import TorvexDJ.Settings

// The local MCP server: its switch, port and token, the client registration
// command to copy, and the outcome of the last action. Read each time the
// panel is shown and on "Refresh"; it never polls.
SettingsSection {
    id: panel
    title: "MCP Agent Server"
    property alias state: mcp

    McpServerPanelModel {
        id: mcp
        objectName: "mcpServerPanelModel"
    }
    Component.onCompleted: mcp.refresh()

    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        SettingsToggle {
            objectName: "mcp.enable"
            text: "Enable local MCP server"
            checked: mcp.enabled
            // The switch shows what the server reports: the user's flip goes
            // to the model, which may take it back.
            onToggled: {
                const wanted = checked
                checked = Qt.binding(() => mcp.enabled)
                mcp.toggle(wanted)
            }
        }
        Item { Layout.fillWidth: true }
        Rectangle {
            objectName: "mcp.dot"
            property string role: mcp.serverState === "running" ? "good" : mcp.serverState === "bind_failed" ? "red" : "textDim"
            implicitWidth: 7
            implicitHeight: 7
            radius: 3.5
            color: role === "good" ? Theme.good : role === "red" ? "#ff3b30" : Theme.textDim
        }
        Label {
            objectName: "mcp.label"
            text: mcp.label
            color: Theme.textDim
            font.family: "DejaVu Sans Mono"
            font.pixelSize: 11
        }
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        Label {
            text: "Port"
            color: Theme.text
            font.pixelSize: 12
            Layout.preferredWidth: 40
        }
        TextField {
            objectName: "mcp.port"
            Layout.preferredWidth: 80
            placeholderText: "8471"
            text: mcp.port
            onTextEdited: mcp.port = text
            font.pixelSize: 12
        }
        Button {
            objectName: "mcp.applyPort"
            text: "Apply Port"
            enabled: mcp.canApplyPort
            onClicked: mcp.applyPort()
        }
        Button {
            objectName: "mcp.rotate"
            text: "Rotate Token"
            onClicked: mcp.rotateToken()
        }
        Button {
            objectName: "mcp.reveal"
            text: mcp.tokenRevealed ? "Hide Token" : "Reveal Token"
            onClicked: mcp.toggleReveal()
        }
        Button {
            objectName: "mcp.refresh"
            text: "Refresh"
            onClicked: mcp.refresh()
        }
        Item { Layout.fillWidth: true }
    }

    Label {
        objectName: "mcp.bindError"
        visible: mcp.bindReason !== ""
        Layout.fillWidth: true
        text: "Bind error: " + mcp.bindReason
        color: Qt.rgba(1.0, 0.231, 0.188, 0.9)
        font.pixelSize: 11
        wrapMode: Text.WordWrap
    }

    ColumnLayout {
        visible: mcp.snippet !== ""
        Layout.fillWidth: true
        spacing: 4
        Label {
            text: "Claude Code / agent connect"
            color: Theme.textDim
            font.pixelSize: 10
            font.weight: Font.DemiBold
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: snippetText.implicitHeight + 16
            radius: 6
            color: Theme.panelHi
            TextEdit {
                id: snippetText
                objectName: "mcp.snippet"
                anchors.fill: parent
                anchors.margins: 8
                text: mcp.snippet
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.WrapAnywhere
                color: Theme.text
                font.family: "DejaVu Sans Mono"
                font.pixelSize: 10
            }
        }
        PlainButton {
            objectName: "mcp.copy"
            text: "Copy snippet"
            tint: Theme.accent
            size: 12
            onClicked: mcp.copySnippet()
        }
    }

    NoteLabel {
        text: "Listens on 127.0.0.1 only. Bearer token is stored in the system keyring. External agents get the same tools as MC Torvex Mane (deck/mixer/FX/scratch/announce)."
    }

    Label {
        objectName: "mcp.status"
        visible: mcp.statusLine !== undefined && mcp.statusLine !== null
        text: visible ? mcp.statusLine : ""
        color: Theme.good
        font.pixelSize: 11
    }
}
