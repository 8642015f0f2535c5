import QtQuick
import QtTest
import TorvexDJ.Shell
import TorvexDJ.Perform
import TorvexTest

// What the sampler panel, its pads and the pad inspector send, read from
// the recording export table below the real sampler model and facade.
Item {
    id: root
    width: 800
    height: 480

    QtObject {
        id: fakePicker
        property string next: ""
        property int picks: 0
        function pick(done) {
            picks += 1
            if (next !== "")
                done(Qt.resolvedUrl("file://" + next))
        }
    }

    SamplerPanelView {
        id: panel
        width: 780
        filePicker: fakePicker
    }

    Settle {
        id: settle
        test: testCase
    }

    TestCase {
        id: testCase
        name: "Sampler"
        when: windowShown

        // The sampler model's pause after the last typed key before it sends
        // a name (EngineClipsModel::kNamePushDelayMs), less the 5 % a coarse
        // timer may fire early.
        readonly property int namePushPauseMs: 380

        function byName(item, name) {
            if (item.objectName === name)
                return item
            const children = item.children
            for (let i = 0; i < children.length; ++i) {
                const found = byName(children[i], name)
                if (found)
                    return found
            }
            return null
        }
        function item(name, from) {
            const found = byName(from ? from : panel, name)
            verify(found !== null, "no item " + name)
            return found
        }
        function slotJson(i, fields) {
            const s = { index: i, loaded: true, volume: 0.8, mode: "one_shot", state: "idle", progress: 0,
                        color_index: i % 8, pitch_semitones: 0 }
            for (const k in fields)
                s[k] = fields[k]
            return s
        }
        // The model publishes the adopted slots at once, and the pads'
        // bindings follow them at once.
        function adopt(slots) {
            Recorder.adoptClips(JSON.stringify({ quantize: "off", bus_gain: 1, slots: slots }))
        }
        function clipCalls() {
            return Recorder.calls().filter((c) => c.startsWith("clip_"))
        }

        function init() {
            Prefs.setValue("sampler.expanded", true)
            panel.bank = 0
            const empty = []
            for (let i = 0; i < 16; ++i)
                empty.push(slotJson(i, { loaded: false }))
            adopt(empty)
            fakePicker.next = ""
            fakePicker.picks = 0
            // The pad row grows in over 0.15 s, and the panel clips it: a
            // press on a pad still below the panel's growing edge reaches
            // nothing. The animation moves on with the frames, which a
            // loaded machine makes late and few.
            for (let i = 0; i < 8; ++i) {
                const pad = item("pad" + i)
                tryVerify(() => pad.height > 0 && pad.mapToItem(panel, 0, pad.height).y <= panel.height, 5000,
                          "pad" + i + " never came whole into the panel")
            }
            settle.laidOut(panel)
            Recorder.clear()
        }

        function test_pressAndRelease_data() {
            return [
                { tag: "empty", fields: { loaded: false }, outside: false, onPress: [], onRelease: [], picks: 1 },
                { tag: "one shot", fields: {}, outside: false, onPress: ["clip_launch 1"], onRelease: [], picks: 0 },
                { tag: "toggle loop", fields: { mode: "toggle_loop" }, outside: false, onPress: ["clip_launch 1"],
                  onRelease: [], picks: 0 },
                { tag: "hold", fields: { mode: "hold" }, outside: false, onPress: ["clip_launch 1"],
                  onRelease: ["clip_launch 1", "clip_release 1"], picks: 0 },
                { tag: "hold released outside", fields: { mode: "hold" }, outside: true,
                  onPress: ["clip_launch 1"], onRelease: ["clip_launch 1", "clip_release 1"], picks: 0 },
            ]
        }
        function test_pressAndRelease(data) {
            adopt([slotJson(1, data.fields)])
            Recorder.clear()
            const pad = item("pad1")
            mousePress(pad, pad.width / 2, pad.height / 2)
            compare(pad.opacity, 0.6)
            compare(clipCalls(), data.onPress)
            if (data.outside) {
                mouseMove(pad, pad.width + 60, pad.height + 40)
                mouseRelease(pad, pad.width + 60, pad.height + 40)
            } else {
                mouseRelease(pad, pad.width / 2, pad.height / 2)
            }
            compare(pad.opacity, 1.0)
            compare(clipCalls(), data.onRelease.length ? data.onRelease : data.onPress)
            compare(fakePicker.picks, data.picks)
        }

        function test_anEmptyPadsReleaseLoadsThePickedFile() {
            Recorder.setClipLoadAnswer(JSON.stringify(slotJson(2, {})))
            fakePicker.next = "/music/Snare 2.wav"
            const pad = item("pad2")
            mouseClick(pad, pad.width / 2, pad.height / 2)
            tryVerify(() => clipCalls().indexOf("clip_name 2 Snare 2") >= 0, 3000, JSON.stringify(clipCalls()))
            compare(clipCalls()[0], "clip_load 2 /music/Snare 2.wav")
            tryCompare(item("pad2.name"), "text", "Snare 2")
        }

        function test_aFailedLoadMarksThePadAndItStaysUsable() {
            Recorder.setClipLoadFailure("unsupported audio format")
            fakePicker.next = "/music/notes.wav"
            const pad = item("pad3")
            mouseClick(pad, pad.width / 2, pad.height / 2)
            tryVerify(() => pad.hasError, 3000, JSON.stringify(clipCalls()) + JSON.stringify(pad.slot))
            verify(item("pad3.warning").visible)
            compare(pad.slot.loadError, "unsupported audio format")
            Recorder.setClipLoadAnswer(JSON.stringify(slotJson(3, { name: "Good" })))
            fakePicker.next = "/music/good.wav"
            mouseClick(pad, pad.width / 2, pad.height / 2)
            tryCompare(item("pad3.warning"), "visible", false, 3000)
            compare(item("pad3.name").text, "Good")
        }

        function test_menusOfAnEmptyAndALoadedPad() {
            compare(item("pad0").menuTexts(), ["Load\u2026"])
            adopt([slotJson(0, { mode: "hold" })])
            compare(item("pad0").menuTexts(), ["Load\u2026", "Edit\u2026", "Mode", "Clear"])
            adopt([slotJson(0, { loaded: false, name: "" })])
            compare(item("pad0").menuTexts(), ["Load\u2026", "Edit\u2026", "Mode", "Clear"])
            compare(item("pad0.name").text, "Load\u2026")
            verify(item("pad0.mode").visible)
        }

        function test_theModeMenuMarksOneModeAndSetsOnlyTheMode() {
            adopt([slotJson(5, { state: "playing", progress: 0.4 })])
            Recorder.clear()
            const pad = item("pad5")
            const items = pad.modeMenuItems()
            compare(items.map((i) => i.text), ["1-SHOT", "LOOP", "HOLD"])
            compare(items.map((i) => i.checked), [true, false, false])
            // As a click does: the mark toggles, then the item triggers.
            items[2].toggle()
            items[2].triggered()
            compare(items.map((i) => i.checked), [false, false, true])
            items[2].toggle()
            items[2].triggered()
            compare(items.map((i) => i.checked), [false, false, true])
            tryVerify(() => clipCalls().length === 2, 3000, JSON.stringify(clipCalls()))
            compare(clipCalls(), ["clip_mode 5 hold", "clip_mode 5 hold"])
        }

        function test_theInspectorTitlesItsSlotAndAnEmptiedNameSendsNone() {
            adopt([slotJson(2, { name: "Ab" })])
            const pad = item("pad2")
            pad.showInspector = true
            tryVerify(() => pad.inspectorItem !== null)
            const inspector = pad.inspectorItem
            compare(item("inspector.title", inspector).text, "Slot 3 \u00b7 agent index 2")
            const field = item("inspector.name", inspector)
            compare(field.text, "Ab")
            mouseClick(field, field.width / 2, field.height / 2)
            verify(field.activeFocus)
            const names = () => clipCalls().filter((c) => c.startsWith("clip_name"))
            // While the field holds its editing key, a typed name waits for
            // a pause of 400 ms in the typing before it is sent. That nothing
            // went yet can be seen only while less than the pause has passed
            // since the first key: a loaded machine can take longer over the
            // keys, and then the pause sends the name it has by then.
            const typing = Date.now()
            keyClick(Qt.Key_End)
            keyClick(Qt.Key_Backspace)
            keyClick(Qt.Key_Backspace)
            compare(field.text, "")
            verify(!Perform.clips.slots[2].hasName)
            const inThePause = Date.now() - typing < namePushPauseMs
            if (inThePause) {
                verify(Recorder.clipNamePending(2), "the emptied name waits for the pause")
                compare(names(), [])
            }
            // Closing takes the focus: the name held goes at once, as no name.
            pad.showInspector = false
            tryVerify(() => names().indexOf("clip_name 2 ") >= 0, 3000, JSON.stringify(names()))
            // Nothing is held any more, so nothing can follow.
            verify(!Recorder.clipNamePending(2))
            if (inThePause)
                compare(names(), ["clip_name 2 "])
            else
                compare(names().filter((c) => c === "clip_name 2 "), ["clip_name 2 "], JSON.stringify(names()))
            verify(names().every((c) => c === "clip_name 2 A" || c === "clip_name 2 "), JSON.stringify(names()))
            compare(names()[names().length - 1], "clip_name 2 ")
        }

        function test_bankBsDotWhileAShows() {
            adopt([slotJson(9, { state: "playing", progress: 0.3 })])
            compare(panel.bank, 0)
            compare(item("sampler.playingText").text, "1")
            compare(item("sampler.bankB.dot").color, Theme.good)
            compare(item("sampler.bankA.dot").color, Qt.rgba(0, 0, 0, 0))
            compare(item("pad0.name").text, "Load\u2026")
            mouseClick(item("sampler.bankB"))
            compare(panel.bank, 1)
            compare(item("pad9.name").text, "Clip 10")
            adopt([slotJson(9, {})])
            compare(item("sampler.playingText").text, "\u2014")
        }

        function test_quantizeAndModeSend() {
            mouseClick(item("sampler.quantize.BAR"))
            adopt([slotJson(4, {})])
            const pad = item("pad4")
            pad.showInspector = true
            tryVerify(() => pad.inspectorItem !== null)
            mouseClick(item("inspector.mode.HOLD", pad.inspectorItem))
            mouseClick(item("inspector.swatch6", pad.inspectorItem))
            pad.showInspector = false
            tryVerify(() => clipCalls().length >= 2, 3000, JSON.stringify(Recorder.calls()))
            compare(clipCalls(), ["clip_mode 4 hold", "clip_color 4 6"])
            verify(Recorder.calls().indexOf("clips_quantize bar") >= 0, Recorder.calls().join(" | "))
        }
    }
}
