import QtQuick
import QtTest
import TorvexTest

// Tells a test when the views and the preparation model have handled what
// it did, in place of a pause that a loaded machine can outlast.
QtObject {
    id: queue
    required property TestCase test

    property SignalSpy statsRead: SignalSpy {
        target: PrepRecorder.model
        signalName: "statsChanged"
    }

    // What the views left for the next turn of the event loop (Qt.callLater,
    // queued calls) has run: a call left for it now runs after theirs.
    function turnRan() {
        let ran = false
        Qt.callLater(() => { ran = true })
        queue.test.tryVerify(() => ran, 5000, "the event loop never turned")
    }

    // Every call the model was asked for has run and been answered: its core
    // calls run one at a time in order, and their answers come back to the
    // main thread in that order, so a stats reload asked now answers after
    // all of them. A rule preview given while another ran waits for that
    // one's answer and only then joins the queue, which can be behind the
    // first reload: a second reload comes after it. The tests that use it
    // ask for no stats of their own meanwhile.
    function ran() {
        turnRan()
        for (let round = 0; round < 2; ++round) {
            statsRead.clear()
            PrepRecorder.model.refreshStats()
            statsRead.wait()
        }
    }
}
