import QtQuick
import QtTest
import TorvexDJ.Shell
import TorvexDJ.Prep
import TorvexTest

// The workspace frame, the job panel, the dashboard and the import screen
// over the recorder's model: what each choice asks the core, what each form
// shows, and what the controls send.
Item {
    id: root
    width: 1200
    height: 860

    Component {
        id: workspace
        PrepView {
            anchors.fill: parent
        }
    }

    // The appearance asks for the running job last; its answer, or the
    // status of the job it names, sets the active job.
    SignalSpy {
        id: activeJobSet
        target: PrepRecorder.model
        signalName: "activeJobChanged"
    }

    TestCase {
        id: testCase
        name: "PrepWorkspace"
        when: windowShown

        readonly property string stats:
            '{"total":100,"missing_bpm":10,"missing_key":4,"missing_fingerprint":20,"unenriched":30,'
            + '"missing_art":5,"separated":60}'
        function job(id, kind, state, extra) {
            const status = { job_id: id, kind: kind, state: state, done: 3, total: 12, current: "/music/a.flac",
                             errors: [], error_count: 0, succeeded: 3, skipped: 0 }
            for (const key in extra)
                status[key] = extra[key]
            return JSON.stringify(status)
        }

        function init() {
            PrepRecorder.reset()
        }

        // A workspace that has appeared and whose appearance calls all landed.
        function makeWorkspace() {
            activeJobSet.clear()
            const view = createTemporaryObject(workspace, root, { model: PrepRecorder.model })
            verify(view)
            tryVerify(() => activeJobSet.count > 0, 5000, "the appearance's calls never all answered")
            return view
        }
        function item(view, name) {
            const found = findChild(view, name)
            verify(found, "no item " + name)
            return found
        }
        // A press once the layouts holding the control have placed it: a
        // control that just appeared sits at its old spot until its layouts
        // are polished, which happens before the next frame.
        function press(view, name) {
            const target = item(view, name)
            for (let p = target; p !== null; p = p.parent)
                verify(waitForItemPolished(p, 2000), "never polished: " + p)
            mouseClick(target)
        }
        function choose(view, section) {
            press(view, "prep.section." + section)
        }
        // Waits until the core saw `last`, then answers every call since the
        // last clear.
        function callsUntil(last) {
            tryVerify(() => PrepRecorder.calls().indexOf(last) >= 0, 3000, "no call " + last)
            return PrepRecorder.calls()
        }

        function test_everyChoiceRefreshesItsSectionAlsoWhenReselected_data() {
            return [
                { tag: "dashboard", section: "dashboard", calls: ["libraryStats", "acoustidKeyStatus"] },
                { tag: "crates", section: "crates", calls: ["crateList", "tagList"] },
                { tag: "playlists", section: "playlists", calls: ["playlistList"] },
            ]
        }
        function test_everyChoiceRefreshesItsSectionAlsoWhenReselected(data) {
            const view = makeWorkspace()
            PrepRecorder.clearCalls()
            choose(view, data.section)
            compare(view.section, data.section)
            const last = data.calls[data.calls.length - 1]
            compare(callsUntil(last), data.calls)
            PrepRecorder.clearCalls()
            choose(view, data.section)
            compare(callsUntil(last), data.calls)
        }

        function test_theImportChoiceReloadsTheFoldersWithoutTheCore() {
            const view = makeWorkspace()
            PrepRecorder.clearCalls()
            Prefs.setValue("library.folders", '["/music/house"]')
            choose(view, "importer")
            tryCompare(PrepRecorder.model, "folders", ["/music/house"])
            verify(item(view, "import.importNow").visible)
            // Then a call that reaches the core: nothing came before it.
            choose(view, "playlists")
            compare(callsUntil("playlistList"), ["playlistList"])
            Prefs.setValue("library.folders", "[]")
        }

        function test_duplicatesAreFetchedOnlyUntilLoaded() {
            const view = makeWorkspace()
            PrepRecorder.clearCalls()
            choose(view, "duplicates")
            compare(callsUntil("duplicateGroups"), ["duplicateGroups"])
            tryCompare(PrepRecorder.model, "duplicatesLoaded", true)
            PrepRecorder.clearCalls()
            choose(view, "duplicates")
            choose(view, "playlists")
            compare(callsUntil("playlistList"), ["playlistList"])
        }

        function test_theDashboardsNavigationActsLikeTheSidebar() {
            const view = makeWorkspace()
            PrepRecorder.clearCalls()
            const dashboard = findChild(view, "prep.screen").item
            dashboard.navigate("importer")
            compare(view.section, "importer")
            verify(item(view, "import.addFolder"))
            dashboard.navigate("nowhere")
            compare(view.section, "importer")
        }

        function test_theErrorBarShowsTheLatestFailureUntilDismissed() {
            PrepRecorder.fail("libraryStats", "the library is busy")
            const view = makeWorkspace()
            const bar = item(view, "prep.errorBar")
            tryCompare(bar, "visible", true)
            compare(item(view, "prep.errorBar.text").text,
                    'library stats: StateUnavailable(message: "the library is busy")')
            // A later success does not clear it.
            PrepRecorder.answer("libraryStats", stats)
            choose(view, "dashboard")
            tryVerify(() => PrepRecorder.model.stats.total === 100)
            compare(bar.visible, true)
            press(view, "prep.errorBar.dismiss")
            compare(bar.visible, false)
            compare(PrepRecorder.model.lastError, null)
        }

        function test_aRunningJobWinsOverAFinishedOne() {
            // The job that ended while the workspace was away is kept as finished ...
            PrepRecorder.answer("activeJob", '{"job_id":4}')
            PrepRecorder.answer("jobStatus", job(4, "import", "done", { succeeded: 12, done: 12 }))
            const view = makeWorkspace()
            const panel = item(view, "prep.jobPanel")
            tryCompare(panel, "visible", true)
            tryCompare(item(view, "jobPanel.title"), "text", "Importing — done")
            compare(item(view, "jobPanel.summary").text, "12 done")
            // ... and a running one, re-attached on the next appearance, replaces it.
            PrepRecorder.model.disappeared()
            PrepRecorder.answer("activeJob", '{"job_id":5}')
            PrepRecorder.answer("jobStatus", job(5, "analyze", "running", {}))
            PrepRecorder.model.appeared()
            tryCompare(item(view, "jobPanel.title"), "text", "Analyzing (BPM · Key · Energy · Loudness)")
            verify(PrepRecorder.model.lastFinishedJob !== null)
            compare(item(view, "jobPanel.count").text, "3/12")
            compare(item(view, "jobPanel.cancel").visible, true)
            compare(item(view, "jobPanel.dismiss").visible, false)
            PrepRecorder.clearCalls()
            press(view, "jobPanel.cancel")
            tryVerify(() => PrepRecorder.calls().indexOf("jobCancel 5") >= 0)
            PrepRecorder.model.disappeared()
        }

        function test_theFinishedPanelListsItsErrorsAndGoesOnDismiss() {
            PrepRecorder.answer("activeJob", '{"job_id":9}')
            PrepRecorder.answer("jobStatus", job(9, "fingerprint", "cancelled",
                                                 { errors: ["a.mp3: unreadable", "b.mp3: too short"],
                                                   error_count: 7, succeeded: 40, skipped: 2 }))
            const view = makeWorkspace()
            tryCompare(item(view, "jobPanel.title"), "text", "Fingerprinting — cancelled")
            compare(item(view, "jobPanel.summary").text, "40 done · 2 skipped · 7 errors")
            compare(item(view, "jobPanel.errors").text, "7 errors")
            compare(item(view, "jobPanel.errorList").visible, false)
            press(view, "jobPanel.errors")
            compare(item(view, "jobPanel.errorList").visible, true)
            compare(item(view, "jobPanel.error1").text, "b.mp3: too short")
            compare(item(view, "jobPanel.overflow").text, "…and 5 more")
            press(view, "jobPanel.dismiss")
            compare(item(view, "prep.jobPanel").visible, false)
            compare(PrepRecorder.model.lastFinishedJob, null)
        }

        function test_jobButtonsAreOffWhileAJobRunsAndReviewStaysOn() {
            PrepRecorder.answer("libraryStats", stats)
            PrepRecorder.answer("acoustidKeyStatus", '{"present":true,"source":"keychain"}')
            PrepRecorder.answer("duplicateGroups", '{"count":1,"groups":[{"id":3,"status":"pending",'
                                + '"classification":"exact","confidence":"high","similarity":1.0,'
                                + '"representative_track_id":1,"tracks":[]}]}')
            PrepRecorder.answer("activeJob", '{"job_id":5}')
            PrepRecorder.answer("jobStatus", job(5, "enrich", "running", {}))
            const view = makeWorkspace()
            PrepRecorder.model.refreshDuplicates()
            tryCompare(PrepRecorder.model, "duplicatesLoaded", true)
            tryVerify(() => PrepRecorder.model.activeJob !== null && PrepRecorder.model.stats.total === 100)
            const titles = ["Analyze", "Fingerprint", "Enrich", "Separate stems", "Duplicate groups"]
            for (let i = 0; i < titles.length; ++i) {
                compare(item(view, "dashboard.risk" + i + ".title").text, titles[i])
                compare(item(view, "dashboard.risk" + i + ".action").enabled, i === 4, titles[i])
            }
            compare(item(view, "dashboard.jobState").text, "Enriching (AcoustID → MusicBrainz) — 3/12")
            PrepRecorder.clearCalls()
            press(view, "dashboard.risk0.action")
            press(view, "dashboard.risk4.action")
            compare(view.section, "duplicates")
            compare(PrepRecorder.calls().indexOf("analyzeStart 1"), -1)
            PrepRecorder.model.disappeared()
        }

        function test_aJobButtonStartsItsJobWhenNoneRuns() {
            PrepRecorder.answer("libraryStats", stats)
            const view = makeWorkspace()
            tryVerify(() => PrepRecorder.model.stats.total === 100)
            PrepRecorder.clearCalls()
            // Without a key the enrich row is off; the scan row is last.
            compare(item(view, "dashboard.risk2.action").enabled, false)
            compare(item(view, "dashboard.risk2.detail").text, "needs an AcoustID key (set below)")
            press(view, "dashboard.risk4.action")
            tryVerify(() => PrepRecorder.calls().indexOf("duplicatesScanStart") >= 0)
            PrepRecorder.model.disappeared()
        }

        function test_theUtilityButtonsRescanAndNavigate() {
            PrepRecorder.answer("libraryStats", stats)
            const view = makeWorkspace()
            tryVerify(() => PrepRecorder.model.stats.total === 100)
            PrepRecorder.clearCalls()
            press(view, "dashboard.rescan")
            compare(callsUntil("duplicateGroups"), ["libraryStats", "duplicateGroups"])
            press(view, "dashboard.importFolders")
            compare(view.section, "importer")
        }

        function test_saveSendsTheKeyAndEmptiesTheField() {
            const view = makeWorkspace()
            const field = item(view, "dashboard.keyField")
            const save = item(view, "dashboard.saveKey")
            compare(field.echoMode, TextInput.Password)
            compare(field.placeholderText, "paste your AcoustID key")
            field.text = " \t "
            compare(save.enabled, false)
            field.text = "  abc123  "
            compare(save.enabled, true)
            PrepRecorder.answer("acoustidKeyStatus", '{"present":true,"source":"keychain"}')
            PrepRecorder.clearCalls()
            press(view, "dashboard.saveKey")
            compare(field.text, "")
            compare(save.enabled, false)
            compare(callsUntil("acoustidKeyStatus"), ["setAcoustidKey abc123", "acoustidKeyStatus"])
            tryCompare(field, "placeholderText", "•••••• (stored — paste to replace)")
        }

        // An open panel that answers each pick with the next folder, then cancels.
        Component {
            id: scriptedPicker
            QtObject {
                property var answers: []
                function pick(done) {
                    const next = answers.shift()
                    if (next)
                        done(next)
                }
            }
        }

        function test_addedFoldersKeepTheirOrderSkipListedOnesAndCanBeRemoved() {
            Prefs.setValue("library.folders", '["/music/b"]')
            const view = makeWorkspace()
            choose(view, "importer")
            const screen = findChild(view, "prep.screen").item
            const picker = createTemporaryObject(scriptedPicker, testCase)
            picker.answers = ["file:///music/c", "file:///music/b", "file:///music/a"]
            screen.folderPicker = picker
            for (let i = 0; i < 4; ++i)
                press(view, "import.addFolder")
            compare(PrepRecorder.model.folders, ["/music/b", "/music/c", "/music/a"])
            compare(JSON.parse(Prefs.stringValue("library.folders", "")), ["/music/b", "/music/c", "/music/a"])
            compare(item(view, "import.folder1.path").text, "/music/c")
            const importNow = item(view, "import.importNow")
            compare(importNow.enabled, true)
            PrepRecorder.clearCalls()
            press(view, "import.importNow")
            tryVerify(() => PrepRecorder.calls().indexOf('importStart ["/music/b","/music/c","/music/a"]') >= 0)
            tryVerify(() => PrepRecorder.model.activeJob === null)
            for (let i = 2; i >= 0; --i)
                press(view, "import.folder" + i + ".remove")
            compare(PrepRecorder.model.folders, [])
            compare(item(view, "import.empty").visible, true)
            compare(importNow.enabled, false)
        }

        function test_importNowIsOffWhileAJobRuns() {
            Prefs.setValue("library.folders", '["/music/b"]')
            PrepRecorder.answer("activeJob", '{"job_id":2}')
            PrepRecorder.answer("jobStatus", job(2, "analyze", "running", {}))
            const view = makeWorkspace()
            choose(view, "importer")
            tryVerify(() => PrepRecorder.model.activeJob !== null)
            const importNow = item(view, "import.importNow")
            compare(importNow.enabled, false)
            compare(importNow.opacity, 0.45)
            PrepRecorder.model.disappeared()
            Prefs.setValue("library.folders", "[]")
        }
    }
}
