import QtQuick
import QtTest
import TorvexDJ.Perform
import TorvexTest

// The events the PERFORM view tests wait for before they press or count,
// in place of a pause that a loaded machine can outlast.
QtObject {
    required property TestCase test

    // Every layout below `item` has placed its items: a control that just
    // appeared, or whose row changed, sits at its old spot until its
    // layouts are polished, which happens with the next frame (and the
    // test program paces frames).
    function laidOut(item) {
        const polished = (it) => {
            if (test.isPolishScheduled(it))
                return false
            for (let i = 0; i < it.children.length; ++i) {
                if (!polished(it.children[i]))
                    return false
            }
            return true
        }
        test.tryVerify(() => polished(item), 5000, "the layouts of " + item + " never settled")
    }

    // What the views left for the next turn of the event loop (Qt.callLater,
    // queued calls) has run: a call left for it now runs after theirs.
    function turnRan() {
        let ran = false
        Qt.callLater(() => { ran = true })
        test.tryVerify(() => ran, 5000, "the event loop never turned")
    }

    // The engine's queued commands (deck loads, keylock, sampler edits)
    // reach the core one at a time in order: once a sampler edit sent now
    // has arrived, every command queued before it has too, those the views
    // queued on the next turn included. The edit leaves the quantize as the
    // tests have it and counts as no clip call.
    function queuedCommandsRan() {
        turnRan()
        const before = Recorder.calls().filter((c) => c === "clips_quantize off").length
        Perform.clips.setQuantizeRaw("off")
        test.tryVerify(() => Recorder.calls().filter((c) => c === "clips_quantize off").length > before, 5000,
                       "the queued sampler edit never reached the core")
    }
}
