import QtQuick
import QtQuick.Controls
import TorvexDJ.Assistants

// The Copilot tab's page in the settings window: the copilot's settings tab
// (its own settings, the gateway account and the local MCP server panel),
// scrolling past 620 points.
ScrollView {
    id: page

    implicitWidth: 620
    implicitHeight: Math.min(620, tab.implicitHeight)
    contentWidth: availableWidth
    contentHeight: tab.implicitHeight
    clip: true

    CopilotSettingsTab {
        id: tab
        width: page.availableWidth
    }
}
