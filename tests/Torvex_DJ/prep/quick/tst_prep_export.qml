import QtQuick
import QtTest
import TorvexDJ.Shell
import TorvexDJ.Prep
import TorvexTest

// The export menu over a playlist's tracks: its five entries in order, its
// help texts, and the save panel (answered by the test) that starts the
// export or, cancelled, ends it without a word.
Item {
    id: root
    width: 600
    height: 400

    // Answers every panel with `answer` and remembers what it was asked.
    QtObject {
        id: panel
        property string answer: ""
        property var asked: []
        function ask(title, proposedName, done) {
            asked = asked.concat([title + "|" + proposedName])
            done(answer)
        }
    }

    Component {
        id: menuComponent
        PrepExportMenu {
            x: 20
            y: 20
            property var errors: []
            name: "AC/DC: Live"
            savePanel: panel
            onError: message => errors = errors.concat([message])
        }
    }

    PrepQueue {
        id: queue
        test: testCase
    }

    TestCase {
        id: testCase
        name: "PrepExportMenu"
        when: windowShown

        function makeMenu(trackCount) {
            PrepRecorder.reset()
            panel.asked = []
            const list = []
            for (let i = 1; i <= trackCount; ++i)
                list.push({"id": i, "path": "/music/" + i + ".mp3", "title": "T" + i, "artist": "A",
                           "album": "L", "duration": 100})
            PrepRecorder.answer("playlistTracks", JSON.stringify({"count": list.length, "tracks": list}))
            PrepRecorder.model.selectPlaylist(1)
            tryVerify(() => PrepRecorder.model.playlistTracks.count === trackCount)
            const menu = createTemporaryObject(menuComponent, root, {"tracks": PrepRecorder.model.playlistTracks})
            verify(menu !== null)
            return menu
        }
        function choose(menu, entry) {
            mouseClick(findChild(menu, "export.button"))
            const popup = findChild(menu, "export.menu")
            tryVerify(() => popup.opened)
            mouseClick(findChild(popup, "export." + entry))
        }

        function test_theFiveFormatsInMenuOrder() {
            const menu = makeMenu(1)
            compare(menu.help, "Export these 1 tracks to Rekordbox, Serato, Traktor, Engine DJ or M3U8")
            verify(findChild(menu, "export.button").enabled)
            mouseClick(findChild(menu, "export.button"))
            const popup = findChild(menu, "export.menu")
            tryVerify(() => popup.opened)
            const titles = []
            for (const entry of ["rekordbox", "serato", "traktor", "engineDJ", "m3u8"])
                titles.push(findChild(popup, "export." + entry).text)
            compare(titles, ["Rekordbox XML\u2026", "Serato Crate\u2026", "Traktor NML\u2026",
                             "Engine DJ Library\u2026", "M3U8 Playlist\u2026"])
            for (let i = 0; i < popup.count; ++i)
                compare(popup.itemAt(i).text, titles[i])
            popup.close()
        }

        function test_withoutTracksTheMenuIsOff() {
            const menu = makeMenu(0)
            verify(!findChild(menu, "export.button").enabled)
            compare(menu.help, "Add tracks to export")
        }

        function test_aCancelledPanelEndsTheExportSilently() {
            const menu = makeMenu(2)
            panel.answer = ""
            choose(menu, "rekordbox")
            tryVerify(() => panel.asked.length === 1)
            compare(panel.asked, ["Export \u201CAC/DC: Live\u201D|AC-DC- Live.xml"])
            // The panel answered within its question, and the runner ends a
            // cancelled export as it takes the answer, before it starts
            // anything that could fail later.
            queue.turnRan()
            compare(menu.errors, [])
        }

        function test_anAnsweredPanelRunsTheExport() {
            const menu = makeMenu(2)
            // A folder that does not exist: the M3U8 write runs and fails,
            // which the menu hands on as a complete line.
            panel.answer = "file:///nonexistent-torvex-folder/set.m3u8"
            choose(menu, "m3u8")
            tryVerify(() => menu.errors.length === 1)
            compare(panel.asked, ["Export \u201CAC/DC: Live\u201D|AC-DC- Live.m3u8"])
            verify(menu.errors[0].startsWith("export: "), menu.errors[0])
            verify(menu.errors[0] !== "export: nothing to export")
        }
    }
}
