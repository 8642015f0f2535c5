import QtQuick
import QtTest
import TorvexDJ.Shell
import TorvexDJ.Perform

// The knob through its real gestures and keys: the caller stores every
// value the knob moves to, and counts the edit brackets.
Item {
    id: root
    width: 200
    height: 420

    property real stored: 0.2
    property var brackets: []

    Knob {
        id: knob
        objectName: "knob"
        x: 60
        y: 320
        label: "GAIN"
        size: 40
        value: root.stored
        defaultValue: 0.5
        display: (v) => Math.round(v * 100) + "%"
        onMoved: (v) => root.stored = v
        onEditingChanged: (editing) => root.brackets.push(editing)
    }

    TestCase {
        name: "Knob"
        when: windowShown

        function face() {
            return knob.children[0]
        }
        function init() {
            root.stored = 0.2
            root.brackets = []
        }

        function test_aDragOf75PointsUpFrom02Gives07() {
            const f = face()
            mousePress(f, 20, 20)
            mouseMove(f, 20, 0)
            mouseMove(f, 20, -55)
            fuzzyCompare(root.stored, 0.7, 1e-9)
            mouseMove(f, 20, -280)
            compare(root.stored, 1.0)
            mouseMove(f, 20, 20)
            fuzzyCompare(root.stored, 0.2, 1e-9, "up and back returns to the start")
            mouseRelease(f, 20, 20)
            compare(root.brackets, [true, false])
        }

        function test_aDoubleClickResetsWithoutABracket() {
            mouseDoubleClickSequence(face(), 20, 20)
            compare(root.stored, 0.5)
            compare(root.brackets, [])
        }

        function test_ctrlDoubleClickOpensTheEntryAndATypedPercentCommits() {
            mouseDoubleClickSequence(face(), 20, 20, Qt.LeftButton, Qt.ControlModifier)
            verify(knob.showEntry)
            compare(knob.entryText, "20.0")
            keyClick(Qt.Key_A, Qt.ControlModifier)
            keyClick("4")
            keyClick("2")
            keyClick(Qt.Key_Return)
            verify(!knob.showEntry)
            fuzzyCompare(root.stored, 0.42, 1e-9)
            compare(root.brackets, [true, false])
        }

        function test_lettersLeaveTheValueAndCloseTheEntry() {
            knob.openEntry()
            knob.entryText = "abc"
            knob.commitEntry()
            compare(root.stored, 0.2)
            verify(!knob.showEntry)
            compare(root.brackets, [true, false])
        }

        function test_arrowsNudge() {
            face().forceActiveFocus()
            keyClick(Qt.Key_Up)
            fuzzyCompare(root.stored, 0.21, 1e-9)
            keyClick(Qt.Key_Down, Qt.ShiftModifier)
            fuzzyCompare(root.stored, 0.16, 1e-9)
            keyClick(Qt.Key_Up, Qt.AltModifier)
            fuzzyCompare(root.stored, 0.161, 1e-9)
            compare(root.brackets, [true, true, true])
            tryCompare(root, "brackets", [true, true, true, false], 2000)
        }
    }
}
