import QtQuick
import QtTest
import TorvexDJ.Shell
import TorvexDJ.Perform
import TorvexTest

// What the deck view sends, read from the recording export table.
Item {
    id: root
    width: 520
    height: 760

    DeckView {
        id: deckA
        side: "a"
        width: 500
    }

    QtObject {
        id: fakePicker
        property string next: ""
        function pick(done) {
            if (next !== "")
                done(Qt.resolvedUrl("file://" + next))
        }
    }

    Settle {
        id: settle
        test: testCase
    }

    TestCase {
        id: testCase
        name: "DeckView"
        when: windowShown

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
        function item(name) {
            const found = byName(deckA, name)
            verify(found !== null, "no item " + name)
            return found
        }
        function loads() {
            return Recorder.calls().filter((c) => c.startsWith("load "))
        }

        function init() {
            Recorder.setDeck("a", 30, 300, false)
            settle.laidOut(deckA)
            Recorder.clear()
        }

        function test_altClickOnAnEmptyPadSendsNothing() {
            const pad = item("deckA.cue3")
            mouseClick(pad, pad.width / 2, pad.height / 2, Qt.LeftButton, Qt.AltModifier)
            // A pad's cue goes to the core on the calling thread, as the
            // plain click below shows: what the Alt-click sent is there now.
            compare(Recorder.calls(), [])
            mouseClick(pad, pad.width / 2, pad.height / 2)
            compare(Recorder.calls(), ["hot_cue a 3 set"])
        }

        function test_aPlatterDragSendsHoldRatesAndRelease() {
            const platter = item("deckA.platter")
            const cx = platter.width / 2
            const cy = platter.height / 2
            const r = platter.width / 4
            mousePress(platter, cx + r, cy)
            mouseMove(platter, cx + r * 0.7, cy + r * 0.7, 20)
            mouseMove(platter, cx, cy + r, 20)
            verify(platter.dragging)
            mouseRelease(platter, -40, -40)
            const calls = Recorder.calls().filter((c) => c.startsWith("platter_touch "))
            verify(calls.length >= 3, calls.join(" | "))
            compare(calls[0], "platter_touch a 1 0")
            const middle = calls.slice(1, -1)
            verify(middle.length >= 1)
            for (const c of middle) {
                const parts = c.split(" ")
                compare(parts[2], "1")
                verify(Number(parts[3]) > 0, c + ": clockwise moves forward")
            }
            compare(calls[calls.length - 1], "platter_touch a 0 0", "the release outside the platter")
            verify(!platter.dragging)
        }

        function test_withoutATrackAJogSendsOnlyTheRelease() {
            Recorder.emptyDeck("a")
            settle.laidOut(deckA)
            Recorder.clear()
            const platter = item("deckA.platter")
            mousePress(platter, platter.width * 0.75, platter.height / 2)
            mouseMove(platter, platter.width / 2, platter.height * 0.75, 20)
            mouseRelease(platter, platter.width / 2, platter.height * 0.75)
            compare(Recorder.calls().filter((c) => c.startsWith("platter_touch ")), ["platter_touch a 0 0"])
        }

        function test_threeDroppedFilesLoadTheFirst() {
            verify(deckA.handleDrop([Qt.resolvedUrl("file:///music/one.wav"), Qt.resolvedUrl("file:///music/two.wav"),
                                     Qt.resolvedUrl("file:///music/three.mp3")], ""))
            tryVerify(() => loads().length === 1, 3000)
            settle.queuedCommandsRan()
            compare(loads(), ["load a /music/one.wav 0"])
            compare(Perform.deckA.title, "one", "the title is the file's name until the core says more")
        }

        function test_aNonAudioFileOrABadIdIsTakenAndLoadsNothing() {
            verify(deckA.handleDrop([Qt.resolvedUrl("file:///music/notes.txt"), Qt.resolvedUrl("file:///music/two.wav")], ""))
            verify(deckA.handleDrop([], "-1"))
            verify(deckA.handleDrop([], " 42"))
            verify(!deckA.handleDrop([], ""))
            settle.queuedCommandsRan()
            compare(loads(), [])
        }

        function test_returnToStartSeeksZeroThenPauses() {
            const button = item("deckA.returnToStart")
            mouseClick(button)
            compare(Recorder.calls(), ["seek a 0", "pause a"])
        }

        function test_aDeckPlayedPastItsEndShowsTheLengthNoTimeLeftAndPlay() {
            Recorder.setDeck("a", 135, 77, true)
            compare(item("deckA.primaryTimeText").text + " " + item("deckA.secondaryTimeText").text,
                    deckA.timeShowsRemaining ? "\u22120:00 1:17" : "1:17 \u22120:00")
            compare(item("deckA.play").system, "play.fill")
            verify(deckA.deck.ended === true)
            Recorder.setDeck("a", 60, 77, true)
            compare(item("deckA.play").system, "pause.fill")
        }

        function test_playAndLoopsGoToTheEngine() {
            mouseClick(item("deckA.play"))
            mouseClick(item("deckA.loop4"))
            compare(Recorder.calls(), ["play a", "loop a 4 1"])
            verify(!item("deckA.loopOut").enabled, "no loop polled: OUT is off")
        }

        function test_anOverviewClickAtHalfSeeksHalfTheTrack() {
            const overview = item("deckA.overview")
            mouseClick(overview, overview.width / 2, overview.height / 2)
            compare(Recorder.calls(), ["seek a 150"])
        }

        function test_theOpenPanelSeamLoadsThePickedFile() {
            fakePicker.next = "/music/picked.wav"
            deckA.filePicker = fakePicker
            deckA.loadFromPicker()
            tryVerify(() => loads().length === 1, 3000)
            compare(loads(), ["load a /music/picked.wav 0"])
            fakePicker.next = ""
            deckA.loadFromPicker()
            settle.queuedCommandsRan()
            compare(loads().length, 1, "a cancelled panel loads nothing")
        }

        function rates() {
            return Recorder.calls().filter((c) => c.startsWith("rate "))
        }

        function test_aDoubleClickOnThePitchValueSendsRate1Once() {
            deckA.rangePct = 16
            deckA.pitch = 0.4
            // The facade sends a deck's newest rate last, and sends no more
            // than the model asks: once it is there, nothing asked before
            // it is still on its way.
            settle.turnRan()
            tryVerify(() => rates().length >= 1 && rates()[rates().length - 1] === "rate a 1.064", 3000)
            Recorder.clear()
            const asked = Recorder.rateRequests("a")
            const label = item("deckA.pitchLabel")
            mouseDoubleClickSequence(label, label.width / 2, label.height / 2)
            compare(deckA.pitch, 0)
            settle.turnRan()
            compare(Recorder.rateRequests("a") - asked, 1, "the double click asks for one rate")
            tryVerify(() => rates().length >= 1, 3000)
            compare(rates(), ["rate a 1"])
            deckA.rangePct = 8
        }

        function test_theStemStripSendsKillsTheSwitchAndGainsPastTheThreshold() {
            Recorder.setStems("a", false, [0.5, 1, 1, 1], [false, false, false, false])
            // The strip comes with the stems and takes its place in the deck.
            settle.laidOut(deckA)
            const strip = byName(deckA, "deckA.stems").parent.parent
            compare(strip.opacity, 0.55, "stems off: drawn at 55 %")
            mouseClick(item("deckA.stem1.kill"))
            mouseClick(item("deckA.stems"))
            compare(Recorder.calls(), ["stem_kill a drums 1", "stems_enabled a 1"])
            compare(Perform.deckA.stemKills[1], true)
            compare(Perform.deckA.stemGains[1], 1, "a kill leaves the gain")
            Recorder.clear()
            const fader = item("deckA.stem0.gain")
            fader.value = 0.5004
            fader.moved()
            compare(Recorder.calls(), [], "0.0004 is within the threshold")
            fader.value = 0.5006
            fader.moved()
            compare(Recorder.calls(), ["stem_level a vocals 0.5006"])
        }

        function test_thePlatterPushesItsFeelAndNeedleNoiseOnChange() {
            Prefs.setValue("scratch.platterFeel", "loose")
            Prefs.setValue("scratch.needleNoise", true)
            compare(Recorder.calls(), ["platter_settings a loose 0", "platter_settings a loose 1"])
            Prefs.remove("scratch.platterFeel")
            Prefs.remove("scratch.needleNoise")
        }

        function test_waveformsAreBareWithoutPeaksAndDrawnWithThem() {
            const detail = item("deckA.detailWaveform")
            const overview = item("deckA.overview")
            // Drawn again in the next frame, without peaks.
            detail.update()
            overview.update()
            verify(waitForRendering(deckA), "no frame was drawn")
            compare(detail.drawnRects, 0)
            compare(overview.drawnRects, 0)
            Recorder.setWaveform("a", 2000, 300, 120)
            // Detail at 30 s of 300: a bar per column, the playhead and the
            // 13 beat lines of 27..33 s; the overview: a bar per column and
            // the playhead.
            tryCompare(detail, "drawnRects", detail.width + 1 + 13, 3000)
            tryCompare(overview, "drawnRects", overview.width + 1, 3000)
        }

        function test_pitchFaderAndRange() {
            compare(item("deckA.pitchLabel").text, "+0.0%")
            deckA.pitch = 0.5
            compare(Perform.mixer.aRate, 1.04)
            deckA.rangePct = 16
            compare(Perform.mixer.aRate, 1.08)
            compare(item("deckA.pitchLabel").text, "+8.0%")
            deckA.rangePct = 8
            deckA.pitch = 0
        }
    }
}
