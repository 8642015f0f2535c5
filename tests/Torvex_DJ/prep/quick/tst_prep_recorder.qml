import QtQuick
import QtTest
import TorvexTest

// The harness itself: the recorder's model runs over its scripted core.
TestCase {
    name: "PrepRecorder"
    when: windowShown

    function init() {
        PrepRecorder.reset()
    }

    function test_modelRunsOverTheScriptedCore() {
        PrepRecorder.answer("libraryStats", '{"total":5,"missing_bpm":1,"missing_key":0,'
                            + '"missing_fingerprint":0,"unenriched":0,"missing_art":0}')
        PrepRecorder.fail("playlistList", "the library is busy")
        PrepRecorder.model.refreshStats()
        PrepRecorder.model.refreshPlaylists()
        tryVerify(() => PrepRecorder.model.stats.total === 5)
        tryVerify(() => PrepRecorder.model.lastError !== null)
        compare(PrepRecorder.model.lastError, 'playlists: StateUnavailable(message: "the library is busy")')
        compare(PrepRecorder.calls(), ["libraryStats", "playlistList"])
        PrepRecorder.clearCalls()
        compare(PrepRecorder.calls(), [])
    }
}
