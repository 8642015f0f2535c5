import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TorvexDJ.Shell
import TorvexDJ.Assistants

// The copilot's side panel: the header (persona, status dot, wake word,
// ACTIONS, clear, close), the set-up card while the copilot is not
// configured, the transcript or the action log, the warning lines, the
// input row and, while the gateway account is signed in, the footer with
// the model, the credits and the announcer-voice menu. The conversation is
// the shared copilot model's; the footer and the voice are this panel's.
Rectangle {
    id: panel
    property var model: Copilot
    property bool showActions: false
    readonly property var look: panelState.wakeLook(Dictation.state === "listening", WakeWord.state ? WakeWord.state : {})
    readonly property bool canSend: model.draft.trim() !== "" && model.configured
    readonly property var examples: ["What's playing right now?",
        "Find something around 126 BPM that mixes out of deck A",
        "Loop 4 beats on A and bring B in slowly"]

    objectName: "copilot"
    implicitWidth: 360
    implicitHeight: 560
    radius: 10
    color: Theme.panel
    border.width: 1
    border.color: Theme.stroke

    function tinted(c, alpha) { return Qt.rgba(c.r, c.g, c.b, alpha) }
    function roleColor(role) { return Theme[role] }
    function openSettings() {
        Prefs.setValue("ui.settingsTab", "copilot")
        Windows.open("settings")
    }
    // To the newest entry, and there again while the list lays the new rows
    // out (their heights are known only once they are made).
    function scrollToBottom() {
        transcript.followEnd = true
        transcript.positionViewAtEnd()
        followEnd.restart()
    }

    Timer {
        id: followEnd
        interval: 250
        onTriggered: transcript.followEnd = false
    }

    CopilotPanelState {
        id: panelState
        objectName: "copilot.state"
    }

    // Each time the panel comes on screen: the configured flag and the footer.
    function cameOnScreen() {
        model.refreshConfig()
        panelState.refreshFooter(model.configured)
    }
    Component.onCompleted: if (visible) cameOnScreen()
    onVisibleChanged: if (visible) cameOnScreen()
    Connections {
        target: panel.model
        function onRunningChanged() { if (!panel.model.running) panelState.refreshFooter(panel.model.configured) }
        function onConfigRefreshed() { panelState.refreshFooter(panel.model.configured) }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 10
        spacing: 8

        // Header.
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            BrandAvatar {
                objectName: "copilot.avatar"
                source: Brand.agentAvatar
                size: 22
            }
            Column {
                spacing: 0
                Text {
                    text: "MC TORVEX MANE"
                    color: Theme.accent
                    font.pixelSize: 10
                    font.weight: Font.Black
                }
                Text {
                    text: "Copilot"
                    color: Theme.textDim
                    font.pixelSize: 8
                    font.weight: Font.DemiBold
                }
            }
            Rectangle {
                objectName: "copilot.dot"
                readonly property string role: panel.model.running ? "good" : panel.model.configured ? "textDim" : "warn"
                width: 5
                height: 5
                radius: 2.5
                color: panel.roleColor(role)
            }
            AssistantButton {
                objectName: "copilot.wake"
                readonly property string glyph: panel.look.glyph
                symbol: glyph
                symbolSize: 10
                fixedWidth: 16
                fixedHeight: 16
                tint: panel.roleColor(panel.look.color)
                tooltip: panel.look.help
                Accessible.name: panel.look.accessible
                onClicked: WakeWord.toggle()
            }
            Item { Layout.fillWidth: true }
            AssistantButton {
                objectName: "copilot.actions"
                readonly property int rows: panel.model.actionLog.count
                text: rows > 0 ? "ACTIONS " + rows : "ACTIONS"
                textSize: 8
                weight: Font.Black
                padX: 7
                fixedHeight: 16
                radius: 8
                fill: panel.showActions ? panel.tinted(Theme.accent, 0.22) : Theme.panelHi
                tint: panel.showActions ? Theme.accent : Theme.textDim
                tooltip: "Session action log \u2014 every tool call the copilot made"
                onClicked: panel.showActions = !panel.showActions
            }
            AssistantButton {
                objectName: "copilot.clear"
                symbol: "trash"
                symbolSize: 9
                enabled: !panel.model.running
                tooltip: "Clear chat (conversation memory resets; the action log stays)"
                onClicked: panel.model.clearChat()
            }
            AssistantButton {
                objectName: "copilot.close"
                symbol: "xmark"
                symbolSize: 9
                tooltip: "Close the copilot (Ctrl+Alt+C)"
                onClicked: Prefs.setValue("ui.copilotOpen", false)
            }
        }

        // Set-up card.
        Rectangle {
            objectName: "copilot.setup"
            visible: !panel.model.configured
            Layout.fillWidth: true
            implicitHeight: setupColumn.implicitHeight + 24
            radius: 8
            color: Theme.panelHi
            ColumnLayout {
                id: setupColumn
                anchors.fill: parent
                anchors.margins: 12
                spacing: 8
                BrandAvatar {
                    Layout.alignment: Qt.AlignHCenter
                    source: Brand.agentAvatar
                    size: 40
                }
                Text {
                    Layout.alignment: Qt.AlignHCenter
                    text: "MC Torvex Mane"
                    color: Theme.accent
                    font.pixelSize: 12
                    font.weight: Font.Black
                }
                Text {
                    Layout.fillWidth: true
                    text: "Your resident DJ \u2014 mixes, loops, clip launches and full sets on command, with every move logged."
                    color: Theme.textDim
                    font.pixelSize: 10
                    wrapMode: Text.WordWrap
                    horizontalAlignment: Text.AlignHCenter
                }
                AssistantButton {
                    objectName: "copilot.setup.signIn"
                    Layout.fillWidth: true
                    text: "Sign in with Quillon"
                    textSize: 11
                    weight: Font.Bold
                    tint: "black"
                    fill: Theme.accent
                    radius: 8
                    fixedHeight: 28
                    tooltip: "One click in Settings \u25b8 Copilot: approve in your browser and MC Torvex is live \u2014 free trial credits included"
                    onClicked: panel.openSettings()
                }
                AssistantButton {
                    objectName: "copilot.setup.manual"
                    Layout.alignment: Qt.AlignHCenter
                    text: "Configure manually"
                    textSize: 10
                    weight: Font.DemiBold
                    tint: Theme.accentB
                    tooltip: "Point MC Torvex at any OpenAI-compatible endpoint \u2014 llama.cpp, Ollama, LM Studio, or a cloud key"
                    onClicked: panel.openSettings()
                }
            }
        }

        // Transcript.
        ListView {
            id: transcript
            objectName: "copilot.transcript"
            visible: !panel.showActions
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 6
            topMargin: 2
            bottomMargin: 2
            model: panel.model.entries
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
            reuseItems: true
            property bool followEnd: false
            onContentHeightChanged: if (followEnd) positionViewAtEnd()
            onMovementStarted: followEnd = false
            readonly property int entryCount: panel.model.entries.count
            readonly property string lastEntryId: panel.model.entries.lastId
            onEntryCountChanged: panel.scrollToBottom()
            onLastEntryIdChanged: panel.scrollToBottom()
            Component.onCompleted: panel.scrollToBottom()
            header: Column {
                width: transcript.width
                visible: transcript.entryCount === 0
                height: visible ? implicitHeight : 0
                spacing: 8
                topPadding: 6
                Text {
                    objectName: "copilot.empty"
                    width: parent.width
                    text: "Yo \u2014 MC Torvex Mane in the booth. Ask me to mix, loop, launch clips, or build a set \u2014 every move I make shows up as a row right here."
                    color: Theme.textDim
                    font.pixelSize: 10
                    wrapMode: Text.WordWrap
                }
                Repeater {
                    model: panel.examples
                    AssistantButton {
                        required property string modelData
                        required property int index
                        objectName: "copilot.example" + index
                        text: "\u201c" + modelData + "\u201d"
                        textSize: 10
                        tint: Theme.accentB
                        onClicked: panel.model.draft = modelData
                    }
                }
            }
            delegate: Loader {
                id: entryLoader
                required property int index
                required property string kind
                required property string entryId
                required property string speaker
                required property string text
                required property string tool
                required property string tier
                required property string argsSummary
                required property var ok
                required property var resultSummary
                required property string time
                objectName: "copilot.entry" + index
                width: transcript.width
                sourceComponent: kind === "message" ? bubble : toolRow
                Component {
                    id: bubble
                    MessageBubble {
                        objectName: "copilot.entry" + entryLoader.index + ".text"
                        user: entryLoader.speaker === "user"
                        message: entryLoader.text
                    }
                }
                Component {
                    id: toolRow
                    ToolCallRow {
                        prefix: "copilot.entry" + entryLoader.index
                        tool: entryLoader.tool
                        tier: entryLoader.tier
                        argsSummary: entryLoader.argsSummary
                        ok: entryLoader.ok
                        resultSummary: entryLoader.resultSummary
                        showTime: false
                    }
                }
            }
        }

        // Action log.
        ListView {
            id: actionLogList
            objectName: "copilot.log"
            visible: panel.showActions
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 4
            topMargin: 2
            bottomMargin: 2
            model: panel.model.actionLog
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
            header: Text {
                objectName: "copilot.logEmpty"
                width: actionLogList.width
                visible: panel.model.actionLog.count === 0
                height: visible ? 24 : 0
                topPadding: 6
                text: "No actions yet this session."
                color: Theme.textDim
                font.pixelSize: 10
            }
            delegate: Item {
                id: logEntry
                required property int index
                required property string tool
                required property string tier
                required property string argsSummary
                required property var ok
                required property var resultSummary
                required property string time
                width: actionLogList.width
                implicitHeight: logRow.implicitHeight
                ToolCallRow {
                    id: logRow
                    width: parent.width
                    prefix: "copilot.log" + logEntry.index
                    tool: logEntry.tool
                    tier: logEntry.tier
                    argsSummary: logEntry.argsSummary
                    ok: logEntry.ok
                    resultSummary: logEntry.resultSummary
                    time: logEntry.time
                    showTime: true
                }
            }
        }

        Text {
            objectName: "copilot.status"
            visible: panel.model.statusText !== undefined && panel.model.statusText !== null
            Layout.fillWidth: true
            text: visible ? panel.model.statusText : ""
            color: Theme.warn
            font.pixelSize: 10
            wrapMode: Text.WordWrap
            maximumLineCount: 2
            elide: Text.ElideRight
        }
        Text {
            objectName: "copilot.voiceError"
            readonly property var failure: panelState.voiceSwitchError !== undefined && panelState.voiceSwitchError !== null
                                           ? panelState.voiceSwitchError
                                           : Dictation.state === "denied" ? Dictation.deniedText : null
            visible: failure !== null
            Layout.fillWidth: true
            text: visible ? failure : ""
            color: Theme.warn
            font.pixelSize: 10
            wrapMode: Text.WordWrap
            maximumLineCount: 2
            elide: Text.ElideRight
        }

        // Input row.
        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            Rectangle {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignBottom
                implicitHeight: Math.min(120, Math.max(32, editor.implicitHeight + 8))
                radius: 8
                color: Theme.panelHi
                border.width: 1
                border.color: Theme.stroke
                Text {
                    objectName: "copilot.placeholder"
                    visible: panel.model.draft === ""
                    x: 10
                    y: 8
                    text: "Tell MC Torvex Mane\u2026"
                    color: Theme.textDim
                    font.pixelSize: 12
                }
                ScrollView {
                    anchors.fill: parent
                    anchors.leftMargin: 6
                    anchors.rightMargin: 6
                    anchors.topMargin: 4
                    anchors.bottomMargin: 4
                    TextArea {
                        id: editor
                        objectName: "copilot.input"
                        text: panel.model.draft
                        enabled: !panel.model.running
                        color: Theme.text
                        font.pixelSize: 12
                        wrapMode: TextEdit.Wrap
                        background: null
                        padding: 2
                        onTextChanged: if (text !== panel.model.draft) panel.model.draft = text
                        Keys.onPressed: (event) => {
                            if (event.key !== Qt.Key_Return && event.key !== Qt.Key_Enter)
                                return
                            if (event.modifiers & Qt.ShiftModifier)
                                return
                            event.accepted = true
                            if (panel.canSend)
                                panel.model.send()
                        }
                    }
                }
            }
            VoiceInputButton {
                objectName: "copilot.mic"
                Layout.alignment: Qt.AlignBottom
                voice: Dictation
                disabled: panel.model.running
                onTranscript: (text) => panel.model.appendDictated(text)
            }
            AssistantButton {
                objectName: "copilot.stop"
                visible: panel.model.running
                Layout.alignment: Qt.AlignBottom
                symbol: "stop.fill"
                symbolSize: 11
                fixedWidth: 28
                fixedHeight: 28
                radius: 8
                tint: Theme.warn
                fill: panel.tinted(Theme.warn, 0.25)
                tooltip: "Stop this turn"
                onClicked: panel.model.cancelTurn()
            }
            AssistantButton {
                objectName: "copilot.send"
                visible: !panel.model.running
                Layout.alignment: Qt.AlignBottom
                symbol: "arrow.up"
                symbolSize: 11
                fixedWidth: 28
                fixedHeight: 28
                radius: 8
                enabled: panel.canSend
                opacity: pressed ? 0.6 : 1
                tint: panel.canSend ? "black" : Theme.textDim
                fill: panel.canSend ? Theme.accent : Theme.panelHi
                tooltip: "Send (Return) \u00b7 Shift+Return for newline"
                onClicked: panel.model.send()
            }
        }

        // Footer.
        RowLayout {
            visible: panelState.footerStatus !== undefined && panelState.footerStatus !== null || panelState.quillonSignedIn
            Layout.fillWidth: true
            spacing: 6
            Text {
                objectName: "copilot.footer.status"
                visible: panelState.footerStatus !== undefined && panelState.footerStatus !== null
                Layout.fillWidth: true
                text: visible ? panelState.footerStatus : ""
                color: Theme.textDim
                font.pixelSize: 9
                font.family: "monospace"
                elide: Text.ElideMiddle
                maximumLineCount: 1
                property string tooltip: "Your Quillon model and remaining credits \u2014 manage in Settings \u25b8 Copilot"
            }
            Item { Layout.fillWidth: true; visible: !(panelState.footerStatus !== undefined && panelState.footerStatus !== null) }
            AssistantButton {
                objectName: "copilot.voiceButton"
                visible: panelState.quillonSignedIn
                symbol: "speaker.wave.2.fill"
                symbolSize: 9
                tooltip: "MC Torvex Mane's announce voice \u2014 switch on the fly (persists to Settings \u25b8 Voice)"
                onClicked: voiceMenu.popup()
                VoiceMenu {
                    id: voiceMenu
                    objectName: "copilot.voiceMenu"
                    panelState: panelState
                }
            }
        }
    }

    component MessageBubble: RowLayout {
        id: bubbleRow
        property bool user: false
        property string message
        property alias text: bubbleText.text
        spacing: 6
        Item {
            visible: bubbleRow.user
            Layout.fillWidth: true
            Layout.minimumWidth: 30
        }
        BrandAvatar {
            visible: !bubbleRow.user
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 1
            source: Brand.agentAvatar
            size: 16
        }
        Rectangle {
            Layout.maximumWidth: bubbleRow.width - 52
            Layout.preferredWidth: bubbleText.implicitWidth + 18
            implicitHeight: bubbleText.implicitHeight + 12
            radius: 9
            color: bubbleRow.user ? panel.tinted(Theme.accent, 0.18) : Theme.panelHi
            TextEdit {
                id: bubbleText
                x: 9
                y: 6
                width: parent.width - 18
                text: bubbleRow.message
                readOnly: true
                selectByMouse: true
                color: Theme.text
                font.pixelSize: 12
                wrapMode: TextEdit.Wrap
            }
        }
        Item {
            visible: !bubbleRow.user
            Layout.fillWidth: true
            Layout.minimumWidth: 30
        }
    }

    component ToolCallRow: Rectangle {
        id: row
        property string prefix
        property string tool
        property string tier
        property string argsSummary
        property var ok
        property var resultSummary
        property string time
        property bool showTime: false
        readonly property color tint: tier === "perform" ? Theme.accentB : tier === "manage" ? Theme.warn : Theme.textDim
        readonly property bool finished: ok === true || ok === false
        readonly property bool hasResult: resultSummary !== undefined && resultSummary !== null && resultSummary !== ""

        objectName: prefix
        implicitHeight: rowLayout.implicitHeight + 10
        radius: 7
        color: panel.tinted(Theme.bg, 0.55)
        border.width: 1
        border.color: Theme.stroke

        RowLayout {
            id: rowLayout
            anchors.fill: parent
            anchors.leftMargin: 7
            anchors.rightMargin: 7
            anchors.topMargin: 5
            anchors.bottomMargin: 5
            spacing: 7
            Rectangle {
                Layout.fillHeight: true
                Layout.preferredWidth: 2
                radius: 1
                color: row.tint
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 5
                    SymbolIcon {
                        Layout.preferredWidth: 8
                        Layout.preferredHeight: 8
                        name: "gearshape.fill"
                        color: row.tint
                    }
                    Text {
                        objectName: row.prefix + ".tool"
                        text: row.tool
                        color: Theme.text
                        font.pixelSize: 10
                        font.bold: true
                        font.family: "monospace"
                    }
                    Rectangle {
                        implicitWidth: tierLabel.implicitWidth + 8
                        implicitHeight: tierLabel.implicitHeight + 2
                        radius: height / 2
                        color: panel.tinted(row.tint, 0.18)
                        Text {
                            id: tierLabel
                            objectName: row.prefix + ".tier"
                            anchors.centerIn: parent
                            text: row.tier.toUpperCase()
                            color: row.tint
                            font.pixelSize: 7
                            font.weight: Font.Black
                        }
                    }
                    Item {
                        objectName: row.prefix + ".state"
                        readonly property string text: !row.finished ? "running" : row.ok ? "ok" : "failed"
                        Layout.preferredWidth: 10
                        Layout.preferredHeight: 10
                        Spinner {
                            visible: !row.finished
                            anchors.centerIn: parent
                            width: 10
                            height: 10
                        }
                        SymbolIcon {
                            visible: row.finished
                            anchors.centerIn: parent
                            width: 8
                            height: 8
                            name: row.ok === true ? "checkmark" : "xmark"
                            color: row.ok === true ? Theme.good : Theme.warn
                        }
                    }
                    Item { visible: row.showTime; Layout.fillWidth: true }
                    Text {
                        objectName: row.prefix + ".time"
                        visible: row.showTime
                        text: row.time
                        color: Theme.textDim
                        font.pixelSize: 8
                        font.family: "monospace"
                    }
                    Item { visible: !row.showTime; Layout.fillWidth: true }
                }
                TextEdit {
                    objectName: row.prefix + ".args"
                    visible: row.argsSummary !== "" && row.argsSummary !== "{}"
                    Layout.fillWidth: true
                    Layout.maximumHeight: visible ? argsMetrics.height * 2 + 1 : 0
                    clip: true
                    text: row.argsSummary
                    readOnly: true
                    selectByMouse: true
                    color: Theme.textDim
                    font.pixelSize: 9
                    font.family: "monospace"
                    wrapMode: TextEdit.WrapAnywhere
                    FontMetrics { id: argsMetrics; font.pixelSize: 9; font.family: "monospace" }
                }
                TextEdit {
                    objectName: row.prefix + ".result"
                    visible: row.hasResult
                    Layout.fillWidth: true
                    Layout.maximumHeight: visible ? argsMetrics.height * 3 + 1 : 0
                    clip: true
                    text: row.hasResult ? "\u2192 " + row.resultSummary : ""
                    readOnly: true
                    selectByMouse: true
                    color: row.ok === true ? Theme.textDim : Theme.warn
                    font.pixelSize: 9
                    font.family: "monospace"
                    wrapMode: TextEdit.WrapAnywhere
                }
            }
        }
    }
}
