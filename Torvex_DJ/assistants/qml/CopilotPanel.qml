import QtQuick
import TorvexDJ.Shell
import TorvexDJ.Assistants

// Its own view comes later; a plain box labelled with its name.
PanelBox {
    objectName: "copilot"
    name: "CopilotPanel"
}
