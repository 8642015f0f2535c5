import QtQuick
import QtTest
import TorvexDJ.Shell
import TorvexDJ.Perform
import TorvexTest

// What the mixer and the effect rack send, read from the recording export
// table: one line per operation with its present arguments.
Item {
    id: root
    width: 520
    height: 900

    MixerView {
        id: mixer
        width: 500
    }

    Settle {
        id: settle
        test: testCase
    }

    TestCase {
        id: testCase
        name: "MixerView"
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
            const found = byName(mixer, name)
            verify(found !== null, "no item " + name)
            return found
        }
        function click(name) {
            const it = item(name)
            mouseClick(it, it.width / 2, it.height / 2)
        }
        function calls() {
            return Recorder.calls()
        }

        function init() {
            Recorder.resetMixer()
            Recorder.setVu(0, 0, 0, 0)
            mixer.fxOpen = true
            // The rack's units come back into the column with the rack.
            settle.laidOut(mixer)
            Recorder.clear()
        }

        // One row per control: what it does to its knob or switch, and the
        // one call it makes with exactly its present arguments.
        function test_eachControlSendsOneCallWithItsArguments_data() {
            return [
                { tag: "filter 0.25", knob: "fx.filter", to: 0.25,
                  want: "filter a enabled=1 filter_type=lowpass cutoff_hz=2257.68" },
                { tag: "filter 0.75", knob: "fx.filter", to: 0.75,
                  want: "filter a enabled=1 filter_type=highpass cutoff_hz=341.653" },
                { tag: "filter centre", knob: "fx.filter", to: 0.5, want: "filter a enabled=0" },
                { tag: "filter 0.476", knob: "fx.filter", to: 0.476, want: "filter a enabled=0" },
                { tag: "TIME 0.5", knob: "fx.dly.time", to: 0.5, want: "delay a time_ms=44.7214" },
                { tag: "TIME 0", knob: "fx.dly.time", to: 0, want: "delay a time_ms=1" },
                { tag: "FDBK 1", knob: "fx.dly.fdbk", to: 1, want: "delay a feedback=0.95" },
                { tag: "delay MIX", knob: "fx.dly.mix", to: 0.4, want: "delay a mix=0.4" },
                { tag: "reverb MIX", knob: "fx.rev.mix", to: 0.35, want: "reverb a mix=0.35" },
                { tag: "ROOM", knob: "fx.rev.room", to: 0.7, want: "reverb a room_size=0.7" },
                { tag: "DAMP", knob: "fx.rev.damp", to: 0.6, want: "reverb a damping=0.6" },
                { tag: "flanger AMT", knob: "fx.flg.mix", to: 0.25, want: "flanger a mix=0.25" },
                { tag: "phaser AMT", knob: "fx.phs.mix", to: 0.75, want: "phaser a mix=0.75" },
                { tag: "SIZE 0.5", knob: "fx.roll.size", to: 0.5, want: "roll a period_ms=265" },
                { tag: "RATE 1", knob: "fx.gate.rate", to: 1, want: "gater a rate_hz=16" },
                { tag: "trim 0", knob: "chA.trim", to: 0, want: "deck_trim a -12" },
                { tag: "EQ low", knob: "chB.eq.low", to: 0.25, want: "eq b low 0.25" },
                { tag: "cue mix", knob: "mixer.cueMix", to: 0.5, want: "cue_mix 0.5" },
                { tag: "FILTER reset", reset: "fx.filter", want: "filter a enabled=0" },
                { tag: "TIME reset", reset: "fx.dly.time", want: "delay a time_ms=320" },
                { tag: "FDBK reset", reset: "fx.dly.fdbk", want: "delay a feedback=0.35" },
                { tag: "delay MIX reset", reset: "fx.dly.mix", want: "delay a mix=0.2" },
                { tag: "reverb MIX reset", reset: "fx.rev.mix", want: "reverb a mix=0.2" },
                { tag: "ROOM reset", reset: "fx.rev.room", want: "reverb a room_size=0.5" },
                { tag: "DAMP reset", reset: "fx.rev.damp", want: "reverb a damping=0.4" },
                { tag: "AMT reset", reset: "fx.flg.mix", want: "flanger a mix=0.5" },
                { tag: "SIZE reset", reset: "fx.roll.size", want: "roll a period_ms=250" },
                { tag: "RATE reset", reset: "fx.gate.rate", want: "gater a rate_hz=4" },
                { tag: "trim reset", reset: "chA.trim", want: "deck_trim a 0" },
                { tag: "cue mix reset", reset: "mixer.cueMix", want: "cue_mix 1" },
                { tag: "DLY", click: "fx.dly", want: "delay a enabled=1" },
                { tag: "REV", click: "fx.rev", want: "reverb a enabled=1" },
                { tag: "FLG", click: "fx.flg", want: "flanger a enabled=1 rate_hz=0.3 depth_ms=4 feedback=0.5" },
                { tag: "PHS", click: "fx.phs", want: "phaser a enabled=1 rate_hz=0.3 depth=0.7 feedback=0.5" },
                { tag: "ROLL", click: "fx.roll", want: "roll a enabled=1 mix=1" },
                { tag: "GATE", click: "fx.gate", want: "gater a enabled=1 depth=1 duty_cycle=0.5" },
                { tag: "KILL", click: "chA.kill.low", want: "eq_kill a low 1" },
                { tag: "cue", click: "chB.cue", want: "headphone_cue b 1" },
                { tag: "curve", click: "mixer.curve.sharp", want: "curve sharp" },
            ]
        }
        function test_eachControlSendsOneCallWithItsArguments(row) {
            if (row.knob !== undefined)
                item(row.knob).moved(row.to)
            else if (row.reset !== undefined)
                mouseDoubleClickSequence(item(row.reset + ".face"), 10, 10)
            else
                click(row.click)
            compare(calls(), [row.want])
        }

        function test_readoutsFollowTheWrittenState() {
            item("fx.filter").moved(0.25)
            compare(item("fx.filter").valueText, "LPF 2.3k")
            compare(item("fx.filter").tint, Theme.accent)
            item("fx.filter").moved(0.5)
            compare(item("fx.filter").valueText, "OFF")
            compare(item("fx.filter").tint, Theme.textDim)
            item("fx.dly.time").moved(0.5)
            compare(item("fx.dly.time").valueText, "45ms")
            item("fx.roll.size").resetToDefault()
            compare(item("fx.roll.size").valueText, "250ms")
            item("fx.gate.rate").resetToDefault()
            compare(item("fx.gate.rate").valueText, "4.0Hz")
            compare(item("chA.trim").valueText, "+0.0")
            item("chA.trim").moved(0)
            compare(item("chA.trim").valueText, "-12.0")
            item("chA.eq.mid").moved(0.25)
            compare(item("chA.eq.mid").valueText, "-12")
        }

        function test_flgTwiceSendsTheFixedValuesOnThenOffAndNoMix() {
            click("fx.flg")
            verify(item("fx.flg").on)
            click("fx.flg")
            verify(!item("fx.flg").on)
            compare(calls(), ["flanger a enabled=1 rate_hz=0.3 depth_ms=4 feedback=0.5",
                              "flanger a enabled=0 rate_hz=0.3 depth_ms=4 feedback=0.5"])
        }

        function test_aTimeTurnSendsOnlyTheTimeAndLeavesTheDelayOff() {
            item("fx.dly.time").resetToDefault()
            compare(calls(), ["delay a time_ms=320"])
            verify(!Perform.mixer.delayEnabled)
            verify(!item("fx.dly").on)
            compare(byName(mixer, "fx.dot.dly").on, false)
        }

        function test_aDragSendsOneCallPerMovement() {
            const face = item("fx.rev.damp.face")
            mousePress(face, 14, 14)
            mouseMove(face, 14, 4)
            verify(Recorder.editingKeys().indexOf("fx.rev.damp") >= 0)
            mouseMove(face, 14, -6)
            mouseMove(face, 14, -16)
            mouseRelease(face, 14, -16)
            const sent = calls()
            compare(sent.length, 3, sent.join(" | "))
            for (let i = 0; i < sent.length; ++i)
                verify(sent[i].startsWith("reverb a damping="), sent[i])
            compare(sent[2], "reverb a damping=0.6")
            compare(item("fx.rev.damp").valueText, "60%")
            verify(Recorder.editingKeys().indexOf("fx.rev.damp") < 0)
        }

        function test_resetIsDisabledWithAllOffAndKeepsEveryParameter() {
            const reset = item("fx.reset")
            verify(!reset.enabled)
            click("fx.reset")
            compare(calls(), [])
            item("fx.dly.mix").moved(0.4)
            click("fx.roll")
            verify(reset.enabled, "roll alone enables the reset")
            click("fx.dly")
            Recorder.clear()
            click("fx.reset")
            compare(calls(), ["effects_reset"])
            verify(!reset.enabled)
            verify(!Perform.mixer.delayEnabled && !Perform.mixer.rollEnabled)
            compare(Perform.mixer.delayMix, 0.4)
            compare(Perform.mixer.rollMix, 1.0)
        }

        function test_theTwoCueButtonsAreIndependent() {
            click("chB.cue")
            click("chA.cue")
            compare(calls(), ["headphone_cue b 1", "headphone_cue a 1"])
            verify(Perform.mixer.aCue && Perform.mixer.bCue)
            click("chA.cue")
            verify(!Perform.mixer.aCue && Perform.mixer.bCue)
        }

        function test_killTwiceReturnsAndTheKnobDims() {
            click("chA.kill.low")
            compare(item("chA.eq.low").tint, Theme.textDim)
            click("chA.kill.low")
            compare(item("chA.eq.low").tint, Theme.accent)
            compare(calls(), ["eq_kill a low 1", "eq_kill a low 0"])
        }

        function test_theCrossfaderSendsTwiceXMinusOneAndTouchesItsKey() {
            const xf = item("mixer.crossfader")
            mousePress(xf, xf.leftPadding + 1, xf.height / 2)
            verify(Recorder.editingKeys().indexOf("master.crossfader") >= 0)
            mouseRelease(xf, xf.leftPadding + 1, xf.height / 2)
            const sent = calls()
            verify(sent.length >= 1)
            verify(sent[sent.length - 1].startsWith("crossfader -"), sent.join(" | "))
            verify(Recorder.editingKeys().indexOf("master.crossfader") < 0)
        }

        function test_theFadersSendOnUserMovesWithTheirEditingKeys() {
            const vol = item("mixer.volume")
            mousePress(vol, vol.width - vol.rightPadding - 1, vol.height / 2)
            verify(Recorder.editingKeys().indexOf("master.volume") >= 0)
            mouseRelease(vol, vol.width - vol.rightPadding - 1, vol.height / 2)
            verify(Recorder.editingKeys().indexOf("master.volume") < 0)
            const fader = item("chB.volume")
            mousePress(fader, fader.width / 2, fader.topPadding + 1)
            verify(Recorder.editingKeys().indexOf("chB.volume") >= 0)
            mouseRelease(fader, fader.width / 2, fader.topPadding + 1)
            const sent = calls()
            verify(sent.length === 2, sent.join(" | "))
            verify(sent[0].startsWith("master_volume "), sent[0])
            verify(Number(sent[0].split(" ")[1]) > 0.95, sent[0])
            verify(sent[1].startsWith("deck_volume b "), sent[1])
            verify(Number(sent[1].split(" ")[2]) > 0.95, sent[1])
            compare(item("mixer.volumeText").text, Mixer.volumeText(Perform.mixer.masterVolume))
        }

        function test_aPolledValueIsNotSentBack() {
            Recorder.resetMixer()
            // The mixer's and the effects' commands reach the core on the
            // calling thread: a value sent back would be there now.
            compare(calls(), [])
        }

        function test_theMetersAndTheLimiterReadout() {
            Recorder.setVu(0.5, 2.0, 0.25, 2.34)
            compare(item("chA.meter").upright, true)
            compare(item("chA.meter").fillLength, 42)
            compare(item("chB.meter").fillLength, 84)
            compare(item("mixer.meter").upright, false)
            compare(item("mixer.meter").fillLength, 32)
            compare(item("mixer.limiterText").text, "LIMIT \u22122.3 dB")
            compare(item("mixer.limiterText").color, Theme.standardRed)
            Recorder.setVu(0, 0, 0, NaN)
            compare(item("mixer.limiterText").text, "\u22121 dBFS SAMPLE PEAK")
            compare(item("mixer.volumeText").text, "85")
        }

        function test_theRackClosesToItsHeader() {
            verify(item("fx.units").visible)
            click("fx.header")
            verify(!mixer.fxOpen)
            verify(!item("fx.units").visible)
            click("fx.header")
            verify(item("fx.units").visible)
        }
    }
}
