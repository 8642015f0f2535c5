import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TorvexDJ.Shell
import TorvexDJ.Settings
import TorvexDJ.Assistants

// The settings window's copilot tab: the persona, the gateway account, the
// backend (preset, endpoint, model from the endpoint's priced catalog or
// typed, Save), the API key (stored in the system keyring, never shown),
// what the copilot may do, and the local MCP server. Each showing loads the
// saved values from the core, and so does every sign-in and sign-out.
Item {
    id: tab
    property CopilotSettingsModel settings: CopilotSettingsModel {
        objectName: "copilotTab.state"
    }
    readonly property bool catalogMode: settings.catalog.length > 0 && !settings.useCustomModel
    readonly property var pickerOptions: settings.pickerOptions

    objectName: "copilotTab"
    implicitWidth: 620
    implicitHeight: column.implicitHeight + 32

    Component.onCompleted: settings.load()

    function isSet(v) { return v !== undefined && v !== null }

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 16
        spacing: 10

        SettingsSection {
            title: "Agent: MC Torvex Mane (default)"
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                BrandAvatar {
                    Layout.alignment: Qt.AlignTop
                    source: Brand.agentAvatar
                    size: 24
                }
                Text {
                    Layout.fillWidth: true
                    text: "MC Torvex Mane is the resident DJ \u2014 short booth-style replies, deep mixing knowledge, and every action logged in the panel. He rides on whatever backend you configure below."
                    color: Theme.textDim
                    font.pixelSize: 11
                    wrapMode: Text.WordWrap
                }
            }
        }

        QuillonAccountSection {
            objectName: "copilotTab.account"
            Layout.fillWidth: true
            onAccountChanged: tab.settings.load()
        }

        SettingsSection {
            title: "Backend"
            RowLayout {
                spacing: 8
                Label {
                    text: "Preset"
                    color: Theme.text
                    font.pixelSize: 12
                }
                Segmented {
                    objectName: "copilotTab.preset"
                    implicitWidth: 180
                    choices: ["quillon", "custom"]
                    labels: ["Quillon", "Custom"]
                    value: tab.settings.preset
                    onPicked: (choice) => tab.settings.preset = choice
                }
            }
            Label {
                text: "Endpoint (OpenAI-compatible)"
                color: Theme.text
                font.pixelSize: 12
            }
            TextField {
                objectName: "copilotTab.endpoint"
                Layout.fillWidth: true
                text: tab.settings.endpoint
                placeholderText: tab.settings.endpointPrompt
                font.family: "monospace"
                font.pixelSize: 11
                onTextEdited: tab.settings.endpoint = text
            }
            RowLayout {
                visible: tab.catalogMode
                Layout.fillWidth: true
                spacing: 8
                ComboBox {
                    objectName: "copilotTab.model"
                    Layout.fillWidth: true
                    textRole: "text"
                    model: tab.pickerOptions
                    currentIndex: {
                        for (let i = 0; i < tab.pickerOptions.length; ++i) {
                            if (tab.pickerOptions[i].value === tab.settings.modelSelection)
                                return i
                        }
                        return -1
                    }
                    onActivated: (index) => tab.settings.chooseModelTag(tab.pickerOptions[index].value)
                }
                AssistantButton {
                    objectName: "copilotTab.refresh"
                    symbol: "arrow.clockwise"
                    symbolSize: 12
                    fixedWidth: 22
                    fixedHeight: 22
                    enabled: !tab.settings.loadingCatalog
                    tooltip: "Refresh the model list from the endpoint"
                    onClicked: tab.settings.fetchCatalog()
                }
            }
            Text {
                objectName: "copilotTab.footnote"
                visible: tab.catalogMode && tab.isSet(tab.settings.footnote)
                Layout.fillWidth: true
                text: visible ? tab.settings.footnote : ""
                color: Theme.textDim
                font.pixelSize: 10
                font.family: "monospace"
                elide: Text.ElideMiddle
                maximumLineCount: 1
            }
            RowLayout {
                visible: !tab.catalogMode
                Layout.fillWidth: true
                spacing: 8
                TextField {
                    objectName: "copilotTab.model"
                    Layout.fillWidth: true
                    text: tab.settings.model
                    placeholderText: "model id, e.g. qwen/qwen3.6-flash"
                    font.family: "monospace"
                    font.pixelSize: 11
                    onTextEdited: tab.settings.model = text
                }
                Button {
                    objectName: "copilotTab.pickFromList"
                    visible: tab.settings.useCustomModel && tab.settings.catalog.length > 0
                    text: "Pick from list"
                    property string tooltip: "Back to the fetched model catalog"
                    ToolTip.visible: hovered
                    ToolTip.text: tooltip
                    onClicked: tab.settings.useCustomModel = false
                }
                Button {
                    objectName: "copilotTab.listModels"
                    visible: !(tab.settings.useCustomModel && tab.settings.catalog.length > 0)
                    text: tab.settings.loadingCatalog ? "Listing\u2026" : "List Models"
                    enabled: !tab.settings.loadingCatalog && tab.settings.endpoint.trim() !== ""
                    property string tooltip: "Fetch the endpoint's model catalog (with prices on the Quillon gateway)"
                    ToolTip.visible: hovered
                    ToolTip.text: tooltip
                    onClicked: tab.settings.fetchCatalog()
                }
            }
            Text {
                objectName: "copilotTab.catalogStatus"
                visible: tab.isSet(tab.settings.catalogStatus)
                Layout.fillWidth: true
                text: visible ? tab.settings.catalogStatus : ""
                color: Theme.warn
                font.pixelSize: 10
                wrapMode: Text.WordWrap
            }
            RowLayout {
                spacing: 8
                Button {
                    objectName: "copilotTab.save"
                    text: "Save"
                    onClicked: tab.settings.saveConfig()
                }
                Text {
                    objectName: "copilotTab.saveStatus"
                    visible: tab.isSet(tab.settings.saveStatus)
                    text: visible ? tab.settings.saveStatus : ""
                    color: Theme.good
                    font.pixelSize: 11
                }
            }
            Text {
                objectName: "copilotTab.help"
                Layout.fillWidth: true
                text: tab.settings.preset === "quillon"
                      ? "Live on the Quillon gateway. Sign in above to mint a metered key, then pick a model \u2014 FREE models cost nothing; the rest bill per token against your account credits."
                      : "Works with any OpenAI-compatible chat-completions endpoint: llama.cpp, Ollama, LM Studio, or a cloud provider. Local endpoints usually need no key."
                color: Theme.textDim
                font.pixelSize: 11
                wrapMode: Text.WordWrap
            }
        }

        SettingsSection {
            title: "API Key"
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                TextField {
                    id: keyField
                    objectName: "copilotTab.apiKey"
                    Layout.fillWidth: true
                    echoMode: TextInput.Password
                    text: tab.settings.apiKey
                    placeholderText: tab.settings.keyPresent ? "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022 (stored)" : "sk-\u2026"
                    onTextEdited: tab.settings.apiKey = text
                }
                Button {
                    objectName: "copilotTab.saveKey"
                    text: "Save Key"
                    enabled: tab.settings.apiKey.replace(/^[ \t]+|[ \t]+$/g, "") !== ""
                    onClicked: tab.settings.saveKey()
                }
                Button {
                    objectName: "copilotTab.clearKey"
                    text: "Clear"
                    enabled: tab.settings.keyPresent
                    onClicked: tab.settings.clearKey()
                }
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 6
                Rectangle {
                    objectName: "copilotTab.keyDot"
                    width: 6
                    height: 6
                    radius: 3
                    color: tab.settings.keyPresent ? Theme.good : Theme.textDim
                }
                Text {
                    objectName: "copilotTab.keyNote"
                    Layout.fillWidth: true
                    text: tab.settings.keyPresent
                          ? "A key is stored in the system keyring. It is never displayed or logged."
                          : "No key stored. Stored keys live in the system keyring only."
                    color: Theme.textDim
                    font.pixelSize: 11
                    wrapMode: Text.WordWrap
                }
                Text {
                    objectName: "copilotTab.keyStatus"
                    visible: tab.isSet(tab.settings.keyStatus)
                    Layout.maximumWidth: 280
                    text: visible ? tab.settings.keyStatus : ""
                    color: Theme.good
                    font.pixelSize: 11
                    wrapMode: Text.WordWrap
                }
            }
        }

        SettingsSection {
            title: "Tools & Safety"
            Text {
                objectName: "copilotTab.tools"
                Layout.fillWidth: true
                text: "The copilot drives the app through " + tab.settings.toolCount + " built-in tools (read / perform / manage tiers) \u2014 the same surface external MCP agents get."
                color: Theme.textDim
                font.pixelSize: 11
                wrapMode: Text.WordWrap
            }
            Text {
                Layout.fillWidth: true
                text: "Always enforced: 100 tool calls per turn; credential-like settings writes, AcoustID key operations, and file-deleting duplicate resolution are refused; destructive operations require an explicit confirm. Every action shows in the panel's log."
                color: Theme.textDim
                font.pixelSize: 11
                wrapMode: Text.WordWrap
            }
        }

        McpServerSettingsPanel {
            objectName: "copilotTab.mcp"
            Layout.fillWidth: true
        }
    }
}
