import QtQuick
import QtTest
import TorvexDJ.Shell
import TorvexDJ.Prep
import TorvexTest

// The playlists screen and the playlist detail over the recording core: the
// list with a manual and a smart playlist, creation, the read-only smart
// detail, the picker and the drag reorder.
Item {
    id: root
    width: 1000
    height: 640

    Component {
        id: screenComponent
        PrepPlaylistsView {
            anchors.fill: parent
        }
    }

    PrepQueue {
        id: queue
        test: testCase
    }

    TestCase {
        id: testCase
        name: "PrepPlaylistsView"
        when: windowShown

        function track(id, title, artist) {
            return {"id": id, "path": "/music/" + title + ".flac", "title": title, "artist": artist,
                    "album": "Album", "duration": 200 + id}
        }
        function tracks(list) {
            return JSON.stringify({"count": list.length, "tracks": list})
        }
        readonly property string playlistList: JSON.stringify({"count": 2, "playlists": [
            {"id": 1, "name": "Warm-up", "description": null, "is_smart": false, "track_count": 3},
            {"id": 2, "name": "Peak Time", "is_smart": true, "track_count": 0}]})

        function makeScreen(memberList) {
            PrepRecorder.reset()
            PrepRecorder.answer("playlistList", playlistList)
            PrepRecorder.answer("playlistTracks", tracks(memberList !== undefined ? memberList
                : [track(1, "First", "A"), track(2, "Second", "B"), track(3, "Third", "C")]))
            const screen = createTemporaryObject(screenComponent, root, {"model": PrepRecorder.model})
            verify(screen !== null)
            PrepRecorder.model.refreshPlaylists()
            tryVerify(() => findChild(screen, "playlists.row2") !== null)
            return screen
        }
        function select(screen, id, count) {
            mouseClick(findChild(screen, "playlists.row" + id))
            tryVerify(() => PrepRecorder.model.playlistTracks.count === count)
            // The rows exist once the list has laid them out, which a busy
            // machine can delay past a frame.
            if (count > 0)
                tryVerify(() => findChild(screen, "playlists.track" + (count - 1)) !== null)
            waitForRendering(screen)
        }
        function order() {
            const out = []
            for (let i = 0; i < PrepRecorder.model.playlistTracks.count; ++i)
                out.push(PrepRecorder.model.playlistTracks.get(i).trackId)
            return out
        }
        function dragDown(item, distance) {
            const x = item.width / 2
            const y = item.height / 2
            mousePress(item, x, y)
            for (let step = 1; step <= 10; ++step)
                mouseMove(item, x, y + distance * step / 10, 10)
            mouseRelease(item, x, y + distance)
        }

        function test_withoutSelectionTheDetailIsAHint() {
            const screen = makeScreen()
            verify(findChild(screen, "playlists.hint").visible)
            verify(findChild(screen, "playlists.row2.smart").visible)
            verify(!findChild(screen, "playlists.row1.smart").visible)
            compare(findChild(screen, "playlists.row1.count").text, "3")
        }

        function test_blankNamesCreateNothingAndReturnCreatesTheTrimmedOne() {
            const screen = makeScreen()
            const field = findChild(screen, "playlists.newName")
            const create = findChild(screen, "playlists.create")
            PrepRecorder.clearCalls()
            mouseClick(field)
            keyClick(Qt.Key_Space)
            keyClick(Qt.Key_Space)
            verify(!create.enabled)
            keyClick(Qt.Key_Return)
            compare(field.text, "")
            queue.ran()
            compare(PrepRecorder.calls().filter(c => c.startsWith("playlistCreate")), [])

            PrepRecorder.answer("playlistCreate", "7")
            field.forceActiveFocus()
            keyClick(Qt.Key_Space)
            for (const c of "Late")
                keyClick(c)
            verify(create.enabled)
            keyClick(Qt.Key_Return)
            compare(field.text, "")
            tryVerify(() => PrepRecorder.calls().indexOf("playlistCreate Late") >= 0)
        }

        function test_firstOfThreeDraggedToTheEndReordersTwoThreeOne() {
            const screen = makeScreen()
            select(screen, 1, 3)
            PrepRecorder.clearCalls()
            const first = findChild(screen, "playlists.track0")
            verify(findChild(screen, "playlists.track0.handle").visible)
            dragDown(first, (first.height + 4) * 2.6)
            tryVerify(() => PrepRecorder.calls().indexOf("playlistReorder 1 2,3,1") >= 0)
            compare(order(), [2, 3, 1])
        }

        function test_aSmartPlaylistIsReadOnly() {
            const screen = makeScreen()
            select(screen, 2, 3)
            verify(findChild(screen, "playlists.smartCaption").visible)
            verify(!findChild(screen, "playlists.pickerToggle").visible)
            verify(!findChild(screen, "playlists.picker").visible)
            for (let i = 0; i < 3; ++i) {
                verify(!findChild(screen, "playlists.track" + i + ".handle").visible)
                verify(!findChild(screen, "playlists.track" + i + ".remove").visible)
            }
            PrepRecorder.clearCalls()
            const first = findChild(screen, "playlists.track0")
            dragDown(first, (first.height + 4) * 2.6)
            queue.ran()
            compare(PrepRecorder.calls().filter(c => c.startsWith("playlistReorder")), [])
            compare(order(), [1, 2, 3])
        }

        function test_aSmartPlaylistWithoutMembersSaysItsRulesDecide() {
            const screen = makeScreen([])
            mouseClick(findChild(screen, "playlists.row2"))
            tryVerify(() => findChild(screen, "playlists.emptyText") !== null)
            compare(findChild(screen, "playlists.emptyText").text,
                    "Membership is computed from this playlist's rules at play time.")
        }

        function test_thePickerSearchesTicksAndAdds() {
            const screen = makeScreen()
            select(screen, 1, 3)
            mouseClick(findChild(screen, "playlists.pickerToggle"))
            const hint = findChild(screen, "playlists.resultsHint")
            tryVerify(() => hint.visible)
            compare(hint.text, "Type a title, artist or album, then hit return.")
            const add = findChild(screen, "playlists.add")
            compare(add.text, "Add 0")
            verify(!add.enabled)
            compare(add.opacity, 0.45)

            PrepRecorder.answer("librarySearch", tracks([track(2, "Second", "B"), track(5, "Fifth", "E"),
                                                         track(6, "Sixth", "F")]))
            mouseClick(findChild(screen, "playlists.search"))
            for (const c of "th")
                keyClick(c)
            compare(hint.text, "No matches.")
            keyClick(Qt.Key_Return)
            tryVerify(() => findChild(screen, "playlists.result6") !== null)
            waitForRendering(screen)

            // A member is marked and cannot be picked.
            const member = findChild(screen, "playlists.result2")
            verify(findChild(member, "playlists.result2.inPlaylist").visible)
            verify(!member.enabled)
            compare(member.opacity, 0.5)
            mouseClick(member)
            compare(add.text, "Add 0")

            mouseClick(findChild(screen, "playlists.result5"))
            mouseClick(findChild(screen, "playlists.result6"))
            compare(add.text, "Add 2")
            verify(add.enabled)
            PrepRecorder.clearCalls()
            mouseClick(add)
            compare(add.text, "Add 0")
            tryVerify(() => PrepRecorder.calls().indexOf("playlistAddTracks 1 5,6") >= 0)

            mouseClick(findChild(screen, "playlists.pickerToggle"))
            compare(findChild(screen, "playlists.pickerToggle").text, "Add Tracks\u2026")
            compare(PrepRecorder.model.searchResults.count, 0)
        }

        function test_removeSendsTheRowsTrack() {
            const screen = makeScreen()
            select(screen, 1, 3)
            PrepRecorder.clearCalls()
            mouseClick(findChild(screen, "playlists.track1.remove"))
            tryVerify(() => PrepRecorder.calls().indexOf("playlistRemoveTracks 1 2") >= 0)
        }

        function test_renameAndDeleteComeFromTheContextMenuOfManualRowsOnly() {
            const screen = makeScreen()
            const smartMenu = findChild(screen, "playlists.row2").menu
            mouseClick(findChild(screen, "playlists.row2"), 20, 10, Qt.RightButton)
            // A menu shows as it is asked to open, within the click.
            verify(!smartMenu.visible)

            const menu = findChild(screen, "playlists.row1").menu
            mouseClick(findChild(screen, "playlists.row1"), 20, 10, Qt.RightButton)
            tryVerify(() => menu.opened)
            mouseClick(findChild(menu, "playlists.row1.delete"))
            const alert = findChild(screen, "playlists.deleteAlert")
            tryVerify(() => alert.opened)
            compare(alert.title, "Delete \u201CWarm-up\u201D?")
            PrepRecorder.clearCalls()
            mouseClick(findChild(alert, "playlists.deleteAlert.cancel"))
            tryVerify(() => !alert.visible)
            compare(screen.deleteTarget, null)
            queue.ran()
            compare(PrepRecorder.calls().filter(c => c.startsWith("playlistDelete")), [])

            mouseClick(findChild(screen, "playlists.row1"), 20, 10, Qt.RightButton)
            tryVerify(() => menu.opened)
            mouseClick(findChild(menu, "playlists.row1.rename"))
            const rename = findChild(screen, "playlists.renameAlert")
            tryVerify(() => rename.opened)
            const field = findChild(rename, "playlists.renameAlert.field")
            compare(field.text, "Warm-up")
            field.selectAll()
            for (const c of "Opener")
                keyClick(c)
            keyClick(Qt.Key_Return)
            tryVerify(() => PrepRecorder.calls().indexOf("playlistRename 1 Opener") >= 0)
            tryVerify(() => !rename.visible)
        }
    }
}
