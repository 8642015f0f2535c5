import QtQuick
import QtTest
import TorvexDJ.Shell
import TorvexDJ.Prep
import TorvexTest

// The duplicates screen over the recording core: cards of 1, 2 and 3
// members with their counted texts, the keeper choice, the trash
// confirmation and the header.
Item {
    id: root
    width: 900
    height: 700

    Component {
        id: screenComponent
        PrepDuplicatesView {
            anchors.fill: parent
        }
    }

    PrepQueue {
        id: queue
        test: testCase
    }

    TestCase {
        id: testCase
        name: "PrepDuplicatesView"
        // The trash dialog's Escape is a window shortcut, which only an
        // active window takes. The test runner stops waiting for the
        // activation after 5 s and runs the file all the same; on a loaded
        // machine the activation can come later.
        when: windowShown && Window.active

        function track(id, title, bitrate) {
            const t = {"id": id, "path": "/music/" + title + ".mp3", "title": title, "artist": "Artist",
                       "album": "Album", "duration": 241.6}
            if (bitrate !== undefined)
                t.bitrate = bitrate
            return t
        }
        function group(id, confidence, similarity, tracks) {
            return {"id": id, "status": "pending", "classification": "ExactCopy", "confidence": confidence,
                    "similarity": similarity, "representative_track_id": tracks[0].id, "tracks": tracks}
        }
        // Three pending groups: 3 members, 2 members (one without a
        // bitrate), 1 member.
        function groups() {
            return {"count": 3, "groups": [
                group(4, "High", 0.876, [track(12, "One", 320), track(13, "One copy", 128), track(14, "One again", 256)]),
                group(5, "Medium", 1.0, [track(21, "Two", 320), track(22, "Two copy")]),
                group(6, "Low", 0.5, [track(31, "Alone", 192)])]}
        }

        function makeScreen(answer) {
            PrepRecorder.reset()
            if (answer !== undefined)
                PrepRecorder.answer("duplicateGroups", JSON.stringify(answer))
            const screen = createTemporaryObject(screenComponent, root, {"model": PrepRecorder.model})
            verify(screen !== null)
            return screen
        }
        function loadedScreen() {
            const screen = makeScreen(groups())
            PrepRecorder.model.refreshDuplicates()
            tryVerify(() => findChild(screen, "duplicates.card4") !== null && findChild(screen, "duplicates.card6") !== null)
            PrepRecorder.clearCalls()
            return screen
        }
        function resolveCalls() {
            return PrepRecorder.calls().filter(c => c.startsWith("duplicateResolve"))
        }

        function test_emptyStateBeforeAndAfterTheFirstFetch() {
            const screen = makeScreen({"count": 0, "groups": []})
            compare(findChild(screen, "duplicates.emptyText").text,
                    "Run a scan to find duplicate tracks (compares fingerprints, metadata and audio characteristics).")
            verify(!findChild(screen, "duplicates.count").visible)
            PrepRecorder.model.refreshDuplicates()
            tryVerify(() => PrepRecorder.model.duplicatesLoaded)
            compare(findChild(screen, "duplicates.emptyText").text,
                    "No pending duplicate groups. Run a scan to check the library again.")
        }

        function test_cardsCountTheirOthers_data() {
            return [
                {"tag": "three members", "card": "duplicates.card4", "help":
                 "Removes the other 2 tracks from the library only. Files on disk are not touched.",
                 "title": "Move 2 files to the Torvex trash folder?", "button": "Move 2 Files to Trash Folder",
                 "confidence": "High confidence", "similarity": "88% similar"},
                {"tag": "two members", "card": "duplicates.card5", "help":
                 "Removes the other 1 track from the library only. Files on disk are not touched.",
                 "title": "Move 1 file to the Torvex trash folder?", "button": "Move 1 File to Trash Folder",
                 "confidence": "Medium confidence", "similarity": "100% similar"},
                {"tag": "one member", "card": "duplicates.card6", "help":
                 "Removes the other 0 tracks from the library only. Files on disk are not touched.",
                 "title": "Move 0 files to the Torvex trash folder?", "button": "Move 0 Files to Trash Folder",
                 "confidence": "Low confidence", "similarity": "50% similar"},
            ]
        }
        function test_cardsCountTheirOthers(data) {
            const screen = loadedScreen()
            compare(findChild(screen, "duplicates.count").text, "3 groups")
            const card = findChild(screen, data.card)
            compare(findChild(card, data.card + ".remove").help, data.help)
            compare(findChild(card, data.card + ".confidence").text, data.confidence)
            compare(findChild(card, data.card + ".similarity").text, data.similarity)
            const alert = findChild(card, data.card + ".trashAlert")
            compare(alert.title, data.title)
            compare(alert.acceptText, data.button)
        }

        function test_confidenceTintsTheBadge() {
            const screen = loadedScreen()
            compare(findChild(screen, "duplicates.card4.confidence").tint, Theme.good)
            compare(findChild(screen, "duplicates.card5.confidence").tint, Theme.warn)
            compare(findChild(screen, "duplicates.card6.confidence").tint, Theme.textDim)
            compare(findChild(screen, "duplicates.card5.member22.bitrate").text, "\u2014")
            compare(findChild(screen, "duplicates.card5.member21.bitrate").text, "320 kbps")
        }

        function test_trashCancelSendsNothingAndConfirmSendsTheResolveWithDelete() {
            const screen = loadedScreen()
            const card = findChild(screen, "duplicates.card4")
            const alert = findChild(card, "duplicates.card4.trashAlert")
            mouseClick(findChild(card, "duplicates.card4.trash"))
            tryVerify(() => alert.opened)
            compare(resolveCalls(), [])
            mouseClick(findChild(alert, "duplicates.card4.trashAlert.cancel"))
            tryVerify(() => !alert.visible)
            verify(!card.confirmTrash)
            queue.ran()
            compare(resolveCalls(), [])

            mouseClick(findChild(card, "duplicates.card4.trash"))
            tryVerify(() => alert.opened)
            mouseClick(findChild(alert, "duplicates.card4.trashAlert.accept"))
            tryVerify(() => resolveCalls().length === 1)
            compare(resolveCalls(), ["duplicateResolve 4 12 1"])
        }

        function test_escapeClosesTheTrashDialogWithoutARemove() {
            const screen = loadedScreen()
            const card = findChild(screen, "duplicates.card5")
            const alert = findChild(card, "duplicates.card5.trashAlert")
            mouseClick(findChild(card, "duplicates.card5.trash"))
            tryVerify(() => alert.opened)
            keyClick(Qt.Key_Escape)
            tryVerify(() => !alert.visible)
            queue.ran()
            compare(resolveCalls(), [])
        }

        function test_aClickedMemberIsKeptAndSurvivesAReload() {
            const screen = loadedScreen()
            verify(findChild(screen, "duplicates.card4.member12.keep").visible)
            mouseClick(findChild(screen, "duplicates.card4.member14"))
            tryVerify(() => findChild(screen, "duplicates.card4.member14.keep").visible)
            verify(!findChild(screen, "duplicates.card4.member12.keep").visible)

            // A reload makes the cards anew; the choice stays.
            const before = findChild(screen, "duplicates.card4")
            PrepRecorder.model.refreshDuplicates()
            tryVerify(() => findChild(screen, "duplicates.card4") !== null && findChild(screen, "duplicates.card4") !== before,
                      3000, "the reload made no new card")
            const card = findChild(screen, "duplicates.card4")
            verify(findChild(card, "duplicates.card4.member14.keep").visible)
            verify(!findChild(card, "duplicates.card4.member12.keep").visible)

            PrepRecorder.clearCalls()
            mouseClick(findChild(screen, "duplicates.card4.remove"))
            tryVerify(() => resolveCalls().length === 1)
            compare(resolveCalls(), ["duplicateResolve 4 14 0"])
        }

        function test_dismissSendsTheGroupAndScanWaitsForTheRunningJob() {
            const screen = loadedScreen()
            mouseClick(findChild(screen, "duplicates.card5.dismiss"))
            tryVerify(() => PrepRecorder.calls().indexOf("duplicateDismiss 5") >= 0)

            const scan = findChild(screen, "duplicates.scan")
            verify(scan.enabled)
            compare(scan.opacity, 1)
            PrepRecorder.answer("jobStatus", JSON.stringify({"job_id": 1, "kind": "import", "state": "running",
                "done": 0, "total": 4, "current": "", "errors": [], "error_count": 0, "succeeded": 0, "skipped": 0}))
            PrepRecorder.model.startAnalyze(true)
            tryVerify(() => PrepRecorder.model.activeJob !== null)
            verify(!scan.enabled)
            compare(scan.opacity, 0.45)
            // Remove and dismiss stay usable while a job runs.
            verify(findChild(screen, "duplicates.card4.remove").enabled)
            verify(findChild(screen, "duplicates.card4.dismiss").enabled)
        }

        function test_oneGroupIsCountedWithoutTheEnding() {
            const screen = makeScreen({"count": 1, "groups": [group(9, "High", 0.9, [track(1, "A"), track(2, "B")])]})
            PrepRecorder.model.refreshDuplicates()
            tryVerify(() => findChild(screen, "duplicates.card9") !== null)
            compare(findChild(screen, "duplicates.count").text, "1 group")
        }
    }
}
