import QtQuick
import QtTest
import TorvexDJ.Shell
import TorvexDJ.Assistants
import TorvexTest

// The copilot panel over the shared copilot model and a scripted core: the
// Return and Shift+Return keys, what may be sent, the dictation button on
// the stand-in, and the transcript's scrolling.
Item {
    id: root
    width: 380
    height: 560

    Component {
        id: panelComponent
        CopilotPanel {
            anchors.fill: parent
        }
    }

    // The copilot's core calls run one at a time in order: a config read
    // asked now answers after every call asked before it.
    SignalSpy {
        id: configRead
        target: Copilot
        signalName: "configRefreshed"
    }

    TestCase {
        name: "CopilotPanel"
        when: windowShown

        readonly property string configured: JSON.stringify({"endpoint": "http://127.0.0.1:9/v1", "model": "m",
                                                            "key_present": false, "configured": true})

        function makePanel(isConfigured) {
            CopilotRecorder.reset()
            if (isConfigured)
                CopilotRecorder.answer("configStatus", configured)
            configRead.clear()
            const panel = createTemporaryObject(panelComponent, root)
            verify(panel !== null)
            // The panel reads the config as it comes on screen.
            tryVerify(() => configRead.count > 0)
            compare(Copilot.configured, isConfigured)
            waitForRendering(panel)
            return panel
        }
        // The newest entry's bottom edge is in view.
        function atBottom(list) {
            return list.contentY + list.height >= list.contentHeight - 1
        }
        function sends() {
            return CopilotRecorder.calls().filter(c => c.startsWith("send"))
        }
        // Every core call asked so far has run, those the panel left for the
        // next turn of the event loop included.
        function callsRan() {
            let turned = false
            Qt.callLater(() => { turned = true })
            tryVerify(() => turned)
            configRead.clear()
            Copilot.refreshConfig()
            configRead.wait()
        }
        function polls() {
            return CopilotRecorder.calls().filter(c => c.startsWith("poll")).length
        }
        // The model asks for its next poll only once the last one's answer is
        // applied: the second poll asked from now on follows one that read
        // the answers as they stand now, and was applied.
        function pollApplied() {
            const asked = polls()
            tryVerify(() => polls() >= asked + 2, 3000, "the model stopped polling")
        }
        function typeInto(panel, text) {
            const input = findChild(panel, "copilot.input")
            input.forceActiveFocus()
            Copilot.draft = text
            input.cursorPosition = text.length
            return input
        }

        function test_returnSendsAndShiftReturnBreaksTheLine() {
            const panel = makePanel(true)
            typeInto(panel, "first line")
            keyClick(Qt.Key_Return, Qt.ShiftModifier)
            compare(Copilot.draft, "first line\n")
            compare(sends().length, 0)
            keyClick(Qt.Key_Return)
            tryCompare(Copilot, "draft", "")
            tryVerify(() => sends().length === 1)
            compare(sends()[0], "send first line")
        }

        function test_aBlankDraftOrAnUnconfiguredCopilotSendsNothing() {
            let panel = makePanel(true)
            typeInto(panel, "  \n ")
            keyClick(Qt.Key_Return)
            compare(Copilot.draft, "  \n ")  // Return is taken, no line break
            verify(!findChild(panel, "copilot.send").enabled)
            verify(!findChild(panel, "copilot.placeholder").visible)
            panel = makePanel(false)
            typeInto(panel, "loop it")
            keyClick(Qt.Key_Return)
            verify(!findChild(panel, "copilot.send").enabled)
            callsRan()
            compare(sends().length, 0)
        }

        function test_theMicWithoutASpeechModelSaysTheRecognizerIsUnavailable() {
            const panel = makePanel(true)
            compare(findChild(panel, "copilot.mic").tooltip, "Speak to MC Torvex Mane")
            mouseClick(findChild(panel, "copilot.mic"))
            const line = findChild(panel, "copilot.voiceError")
            tryVerify(() => line.visible)
            compare(line.text, "Speech recognizer unavailable for en-US.")
            compare(Copilot.draft, "")
        }

        function test_aNewEntryScrollsToTheBottomAndADeltaDoesNot() {
            const panel = makePanel(true)
            const transcript = findChild(panel, "copilot.transcript")
            const events = []
            for (let i = 0; i < 24; ++i) {
                events.push({"seq": 2 * i, "type": "tool_call_started", "call_id": "c" + i, "tool": "tool_" + i, "tier": "read"})
                events.push({"seq": 2 * i + 1, "type": "text_delta", "text": "reply " + i})
            }
            CopilotRecorder.answer("poll", JSON.stringify({"turn_id": 1, "state": "running", "events": events}))
            Copilot.sendText("fill it")
            tryCompare(Copilot.entries, "count", 49)
            tryVerify(() => atBottom(transcript))
            // The list follows the end for a moment after a new entry, while
            // it lays the new rows out; a delta is to find it still.
            tryVerify(() => !transcript.followEnd)
            transcript.positionViewAtBeginning()
            waitForRendering(transcript)
            const top = transcript.contentY
            // Text that only grows the last bubble keeps the position.
            events.push({"seq": 48, "type": "text_delta", "text": " and more"})
            CopilotRecorder.answer("poll", JSON.stringify({"turn_id": 1, "state": "running", "events": events}))
            pollApplied()
            compare(Copilot.entries.count, 49)
            compare(transcript.contentY, top)
            events.push({"seq": 49, "type": "tool_call_started", "call_id": "last", "tool": "last_tool", "tier": "perform"})
            CopilotRecorder.answer("poll", JSON.stringify({"turn_id": 1, "state": "done", "events": events}))
            tryCompare(Copilot.entries, "count", 50)
            tryVerify(() => atBottom(transcript))
            tryCompare(Copilot, "running", false)
        }
    }
}
