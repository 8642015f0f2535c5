import QtQuick
import QtQuick.Controls
import TorvexDJ.Shell
import TorvexDJ.Assistants

// The copilot panel in the window "panel.copilot", inset 8.
PopoutChrome {
    id: view
    objectName: "copilotPopout"
    flag: "copilotOpen"
    windowId: "panel.copilot"
    title: "Copilot"
    inset: 8
    minimumWidth: 360
    minimumHeight: 480

    CopilotPanel {
        anchors.fill: parent
        anchors.margins: view.inset
    }
}
