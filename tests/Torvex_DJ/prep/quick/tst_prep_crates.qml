import QtQuick
import QtQuick.Controls
import QtTest
import TorvexDJ.Shell
import TorvexDJ.Prep
import TorvexTest

// The crates screen, its crate detail and the smart-crate rule sheet over
// the recording core: what each action sends to the core.
Item {
    id: root
    width: 1100
    height: 720

    Component {
        id: sheetComponent
        SmartCrateRuleSheet {}
    }
    Component {
        id: screenComponent
        PrepCratesView {
            width: root.width
            height: root.height
        }
    }

    PrepQueue {
        id: queue
        test: testCase
    }

    TestCase {
        id: testCase
        name: "PrepCrates"
        // The sheet's Return and Enter are window shortcuts, which only an
        // active window takes. The test runner stops waiting for the
        // activation after 5 s and runs the file all the same; on a loaded
        // machine the activation can come later.
        when: windowShown && Window.active

        function track(id, title) {
            return {"id": id, "path": "/music/" + title + ".flac", "title": title, "artist": "Artist " + id,
                    "album": "", "duration": 180 + id}
        }
        function crate(id, name, smart) {
            return {"id": id, "name": name, "depth": 0, "is_smart": smart, "track_count": 3, "has_rules": smart}
        }
        function previews() {
            return PrepRecorder.calls().filter(line => line.startsWith("crateQuery "))
        }
        function openSheet(mode) {
            const sheet = createTemporaryObject(sheetComponent, root, {"model": PrepRecorder.model, "mode": mode})
            verify(sheet !== null)
            sheet.open()
            tryVerify(() => sheet.opened)
            return sheet
        }
        // A view's item by name, once its list has made it.
        function child(parent, name) {
            tryVerify(() => findChild(parent, name) !== null, 3000, name)
            return findChild(parent, name)
        }
        // As a person's choice: the combo reports it, the row follows.
        function pick(combo, index) {
            combo.activated(index)
            compare(combo.currentIndex, index)
        }
        function typeInto(field, keys) {
            mouseClick(field)
            for (let i = 0; i < keys.length; ++i)
                keyClick(keys[i])
        }
        // As typeInto, each key once the model has handled what the last
        // one asked: a preview given while another runs waits for it and
        // is merged with the ones given after it.
        function typeSlowly(field, keys) {
            mouseClick(field)
            for (let i = 0; i < keys.length; ++i) {
                keyClick(keys[i])
                queue.ran()
            }
        }
        // A crates screen with one crate selected and its three tracks shown.
        function screenWith(crateRecord) {
            PrepRecorder.answer("crateList", JSON.stringify({"count": 1, "crates": [crateRecord]}))
            PrepRecorder.answer("crateTracks", JSON.stringify({"count": 3, "tracks": [track(1, "One"), track(2, "Two"),
                                                                                     track(3, "Three")]}))
            const screen = createTemporaryObject(screenComponent, root, {"model": PrepRecorder.model})
            verify(screen !== null)
            PrepRecorder.model.refreshCrates()
            tryVerify(() => findChild(screen, "crates.row" + crateRecord.id) !== null)
            PrepRecorder.model.selectCrate(crateRecord.id)
            tryVerify(() => findChild(screen, "crateDetail.row2") !== null)
            PrepRecorder.clearCalls()
            return screen
        }

        function init() {
            PrepRecorder.reset()
        }

        function test_removingTheLastRowLeavesOneDefaultRow() {
            const sheet = openSheet({"parentId": null, "crate": null})
            pick(child(sheet.contentItem, "ruleSheet.row0.field"), 8)  // Genre
            typeInto(child(sheet.contentItem, "ruleSheet.row0.v1"), "House")
            compare(sheet.ruleState.count, 1)
            const removedId = child(sheet.contentItem, "ruleSheet.rows").itemAtIndex(0).rowId
            mouseClick(child(sheet.contentItem, "ruleSheet.row0.remove"))
            compare(sheet.ruleState.count, 1)
            // The list's delegate of the fresh row (the removed row's may
            // linger until it is deleted).
            const rows = child(sheet.contentItem, "ruleSheet.rows")
            tryVerify(() => rows.itemAtIndex(0) !== null && rows.itemAtIndex(0).rowId !== removedId)
            const fresh = rows.itemAtIndex(0)
            compare(child(fresh, "ruleSheet.row0.field").currentText, "BPM")
            compare(child(fresh, "ruleSheet.row0.op").currentText, "between")
            compare(child(fresh, "ruleSheet.row0.v1").text, "")
            verify(child(fresh, "ruleSheet.row0.v2").visible)
            compare(child(sheet.contentItem, "ruleSheet.previewText").text,
                    "Fill in at least one rule to preview matches.")
            verify(!child(sheet.contentItem, "ruleSheet.save").enabled)
        }

        function test_addRuleSendsNoPreview() {
            const sheet = openSheet({"parentId": null, "crate": null})
            pick(child(sheet.contentItem, "ruleSheet.row0.field"), 8)
            typeInto(child(sheet.contentItem, "ruleSheet.row0.v1"), "H")
            tryVerify(() => previews().length === 1, 3000, JSON.stringify(previews()))
            mouseClick(child(sheet.contentItem, "ruleSheet.addRule"))
            compare(sheet.ruleState.count, 2)
            queue.ran()
            compare(previews().length, 1, "a default row leaves the rule JSON as it was")
        }

        function test_aChangedRuleTextPreviewsOnce_data() {
            // keys typed into row 0 (Genre, "is") and then into row 1 (BPM
            // between, incomplete); the previews each step sends.
            return [
                {"tag": "a completing key", "keys0": "H", "keys1": "", "sent": 1},
                {"tag": "each key of a complete row", "keys0": "Hou", "keys1": "", "sent": 3},
                {"tag": "keys that leave a row incomplete", "keys0": "", "keys1": "12", "sent": 0},
                {"tag": "spaces that read alike", "keys0": "H  ", "keys1": "", "sent": 1},
            ]
        }
        function test_aChangedRuleTextPreviewsOnce(data) {
            const sheet = openSheet({"parentId": null, "crate": null})
            pick(child(sheet.contentItem, "ruleSheet.row0.field"), 8)
            mouseClick(child(sheet.contentItem, "ruleSheet.addRule"))
            typeSlowly(child(sheet.contentItem, "ruleSheet.row0.v1"), data.keys0)
            typeSlowly(child(sheet.contentItem, "ruleSheet.row1.v1"), data.keys1)
            queue.ran()
            const sent = previews()
            compare(sent.length, data.sent, JSON.stringify(sent))
            if (data.sent > 0) {
                const last = JSON.parse(sent[sent.length - 1].slice("crateQuery ".length, sent[sent.length - 1].lastIndexOf(" ")))
                compare(last.rules[0].value, data.keys0.trim())
                compare(last.operator, "and")
            }
        }

        function test_anyWithACompleteRowPreviewsAgainAndWithoutNone() {
            const sheet = openSheet({"parentId": null, "crate": null})
            mouseClick(child(sheet.contentItem, "ruleSheet.match.any"))
            verify(!sheet.ruleState.matchAll)
            queue.ran()
            compare(previews().length, 0)
            pick(child(sheet.contentItem, "ruleSheet.row0.field"), 8)
            typeInto(child(sheet.contentItem, "ruleSheet.row0.v1"), "H")
            tryVerify(() => previews().length === 1, 3000, JSON.stringify(previews()))
            mouseClick(child(sheet.contentItem, "ruleSheet.match.all"))
            verify(sheet.ruleState.matchAll)
            tryVerify(() => previews().length === 2, 3000, JSON.stringify(previews()))
        }

        function test_thePreviewLineCountsAndShowsAnExample_data() {
            return [
                {"tag": "one", "total": 1, "text": "1 matching track right now", "example": true},
                {"tag": "none", "total": 0, "text": "0 matching tracks right now", "example": false},
                {"tag": "two", "total": 2, "text": "2 matching tracks right now", "example": true},
            ]
        }
        function test_thePreviewLineCountsAndShowsAnExample(data) {
            const tracks = data.example ? [track(4, "Four")] : []
            PrepRecorder.answer("crateQuery", JSON.stringify({"total": data.total, "count": tracks.length,
                                                              "tracks": tracks}))
            const sheet = openSheet({"parentId": null, "crate": null})
            pick(child(sheet.contentItem, "ruleSheet.row0.field"), 8)
            typeInto(child(sheet.contentItem, "ruleSheet.row0.v1"), "H")
            tryCompare(child(sheet.contentItem, "ruleSheet.previewText"), "text", data.text)
            const example = child(sheet.contentItem, "ruleSheet.example")
            compare(example.visible, data.example)
            if (data.example)
                compare(example.text, "e.g. Artist 4 — Four")
        }

        function test_aFailedPreviewSaysTheRulesDoNotCompile() {
            PrepRecorder.fail("crateQuery", "unknown field")
            const sheet = openSheet({"parentId": null, "crate": null})
            pick(child(sheet.contentItem, "ruleSheet.row0.field"), 8)
            typeInto(child(sheet.contentItem, "ruleSheet.row0.v1"), "H")
            tryVerify(() => child(sheet.contentItem, "ruleSheet.previewText").text.startsWith("rules don't compile: "))
            verify(child(sheet.contentItem, "ruleSheet.previewText").text.indexOf("unknown field") >= 0)
        }

        function test_createNeedsANameAndSavesWithTheParent() {
            const sheet = openSheet({"parentId": 7, "crate": null})
            const save = child(sheet.contentItem, "ruleSheet.save")
            compare(save.text, "Create Smart Crate")
            pick(child(sheet.contentItem, "ruleSheet.row0.field"), 11)  // Tag
            typeInto(child(sheet.contentItem, "ruleSheet.row0.v1"), "peak")
            verify(!save.enabled, "no name yet")
            typeInto(child(sheet.contentItem, "ruleSheet.name"), "   ")
            verify(!save.enabled, "a blank name")
            keyClick(Qt.Key_Return)
            verify(sheet.opened, "Return does nothing while saving is disabled")
            typeInto(child(sheet.contentItem, "ruleSheet.name"), "Peak")
            verify(save.enabled)
            // Every preview typed so far answered, so none lands after the
            // clearing below.
            tryVerify(() => !!PrepRecorder.model.rulePreview)
            queue.ran()
            PrepRecorder.clearCalls()
            keyClick(Qt.Key_Return)
            verify(!PrepRecorder.model.rulePreview, "saving clears the preview")
            tryVerify(() => !sheet.visible)
            tryVerify(() => PrepRecorder.calls().some(line => line.startsWith("crateCreateSmart ")))
            const made = PrepRecorder.calls().filter(line => line.startsWith("crateCreateSmart "))
            compare(made.length, 1)
            verify(made[0].startsWith("crateCreateSmart Peak 7 {"), made[0])
            // A late answer to the closed sheet's rules does not show in the
            // next sheet, which starts from its own rows.
            PrepRecorder.model.previewRules('{"type":"group","operator":"and","rules":[]}')
            tryVerify(() => !!PrepRecorder.model.rulePreview)
            const next = openSheet({"parentId": null, "crate": null})
            compare(child(next.contentItem, "ruleSheet.previewText").text,
                    "Fill in at least one rule to preview matches.")
        }

        function test_editingUnreadableRulesWarnsAndSavingReplacesThem() {
            PrepRecorder.answer("crateRules", '{"type":"group","operator":"and","rules":[{"type":"group","operator":"or","rules":[]}]}')
            const sheet = openSheet({"parentId": null, "crate": {"crateId": 8, "name": "Nested", "isSmart": true,
                                                                "hasRules": true}})
            verify(child(sheet.contentItem, "ruleSheet.warning").visible)
            compare(sheet.ruleState.count, 1)
            verify(sheet.ruleState.matchAll)
            compare(child(sheet.contentItem, "ruleSheet.title").text, "Edit Smart Crate Rules")
            verify(!child(sheet.contentItem, "ruleSheet.name").visible)
            pick(child(sheet.contentItem, "ruleSheet.row0.field"), 8)
            typeInto(child(sheet.contentItem, "ruleSheet.row0.v1"), "Disco")
            mouseClick(child(sheet.contentItem, "ruleSheet.save"))
            tryVerify(() => !sheet.visible)
            tryVerify(() => PrepRecorder.calls().filter(line => line.startsWith("crateSetRules 8 ")).length === 1)
        }

        function test_editingReadableRulesLoadsThemAndPreviewsOnce() {
            PrepRecorder.answer("crateRules", '{"type":"group","operator":"or","rules":[{"type":"condition","field":"genre","operator":"equals","value":"House"}]}')
            const sheet = openSheet({"parentId": null, "crate": {"crateId": 8, "name": "House", "isSmart": true,
                                                                "hasRules": true}})
            verify(!child(sheet.contentItem, "ruleSheet.warning").visible)
            verify(!sheet.ruleState.matchAll)
            compare(child(sheet.contentItem, "ruleSheet.row0.v1").text, "House")
            tryVerify(() => previews().length === 1, 3000, JSON.stringify(previews()))
        }

        function test_escapeCancelsAndClearsThePreview() {
            const sheet = openSheet({"parentId": null, "crate": null})
            pick(child(sheet.contentItem, "ruleSheet.row0.field"), 8)
            typeInto(child(sheet.contentItem, "ruleSheet.row0.v1"), "H")
            tryVerify(() => PrepRecorder.model.rulePreview !== undefined && PrepRecorder.model.rulePreview !== null)
            keyClick(Qt.Key_Escape)
            tryVerify(() => !sheet.visible)
            verify(!PrepRecorder.model.rulePreview, "cancelling clears the preview")
            compare(PrepRecorder.calls().filter(line => line.startsWith("crateCreateSmart")).length, 0)
        }

        function test_rowZeroOfThreeDraggedToTheEndReordersTheCrate() {
            const screen = screenWith(crate(7, "Manual", false))
            const handle = child(screen, "crateDetail.row0.handle")
            const rowHeight = child(screen, "crateDetail.row1").y - child(screen, "crateDetail.row0").y
            mouseDrag(handle, handle.width / 2, handle.height / 2, 0, 3 * rowHeight, Qt.LeftButton, Qt.NoModifier, 20)
            tryVerify(() => PrepRecorder.calls().indexOf("crateReorder 7 2,3,1") >= 0, 3000,
                      JSON.stringify(PrepRecorder.calls()))
        }

        function test_aSmartCrateShowsNoHandlesRemoveButtonsOrPicker() {
            const screen = screenWith(crate(8, "Smart", true))
            for (let i = 0; i < 3; ++i) {
                verify(!child(screen, "crateDetail.row" + i + ".handle").visible)
                verify(!child(screen, "crateDetail.row" + i + ".remove").visible)
            }
            verify(!child(screen, "crateDetail.addTracks").visible)
            verify(!child(screen, "crateDetail.picker").visible)
            verify(child(screen, "crateDetail.editRules").visible)
            verify(child(screen, "crateDetail.smartNote").visible)
            const handle = child(screen, "crateDetail.row0.handle")
            mouseDrag(child(screen, "crateDetail.row0"), 20, 10, 0, 120, Qt.LeftButton, Qt.NoModifier, 20)
            queue.ran()
            compare(PrepRecorder.calls().filter(line => line.startsWith("crateReorder")).length, 0)
        }

        function test_aManualCrateOffersThePickerAndAddsTheTickedTracks() {
            const screen = screenWith(crate(7, "Manual", false))
            PrepRecorder.answer("librarySearch", JSON.stringify({"count": 2, "tracks": [track(3, "Three"), track(9, "Nine")],
                                                                 "exact": false, "hint": null}))
            mouseClick(child(screen, "crateDetail.addTracks"))
            verify(child(screen, "crateDetail.picker").visible)
            compare(child(screen, "crateDetail.pickerHint").text, "Type a title, artist or album, then hit return.")
            const add = child(screen, "crateDetail.addPicked")
            compare(add.text, "Add 0")
            verify(!add.enabled)
            typeInto(child(screen, "crateDetail.search"), "n")
            keyClick(Qt.Key_Return)
            tryVerify(() => findChild(screen, "crateDetail.result1") !== null)
            verify(!child(screen, "crateDetail.result0").enabled, "already in the crate")
            mouseClick(child(screen, "crateDetail.result1"))
            compare(add.text, "Add 1")
            PrepRecorder.clearCalls()
            mouseClick(add)
            tryVerify(() => PrepRecorder.calls().indexOf("crateAddTracks 7 9") >= 0, 3000, JSON.stringify(PrepRecorder.calls()))
            compare(add.text, "Add 0")
            mouseClick(child(screen, "crateDetail.addTracks"))
            verify(!child(screen, "crateDetail.picker").visible)
            mouseClick(child(screen, "crateDetail.addTracks"))
            compare(child(screen, "crateDetail.pickerHint").text, "Type a title, artist or album, then hit return.")
        }

        function test_anEmptyListShowsTheHintsAndThePlaceholder() {
            const screen = createTemporaryObject(screenComponent, root, {"model": PrepRecorder.model})
            verify(child(screen, "crates.empty").visible)
            verify(child(screen, "crates.placeholder").visible)
            verify(child(screen, "crates.noTags").visible)
            verify(!child(screen, "crates.add").enabled)
            typeInto(child(screen, "crates.newName"), "  ")
            verify(!child(screen, "crates.add").enabled)
            keyClick(Qt.Key_Return)
            compare(child(screen, "crates.newName").text, "")
            queue.ran()
            compare(PrepRecorder.calls().filter(line => line.startsWith("crateCreate")).length, 0)
        }

        function test_theMoveMenuOffersTopLevelOnlyBelowTheTopAndNeverTheSubtree() {
            const crates = [
                {"id": 1, "name": "Top", "depth": 0, "is_smart": false, "track_count": 0, "has_rules": false},
                {"id": 2, "name": "Mid", "parent_id": 1, "depth": 1, "is_smart": false, "track_count": 0, "has_rules": false},
                {"id": 3, "name": "Low", "parent_id": 2, "depth": 2, "is_smart": false, "track_count": 0, "has_rules": false},
                {"id": 4, "name": "Deep", "parent_id": 3, "depth": 3, "is_smart": false, "track_count": 0, "has_rules": false},
                {"id": 5, "name": "Other", "depth": 0, "is_smart": false, "track_count": 0, "has_rules": false},
            ]
            PrepRecorder.answer("crateList", JSON.stringify({"count": 5, "crates": crates}))
            const screen = createTemporaryObject(screenComponent, root, {"model": PrepRecorder.model})
            PrepRecorder.model.refreshCrates()
            tryVerify(() => findChild(screen, "crates.row4") !== null)
            const menu = findChild(screen, "crates.menu")
            verify(menu !== null)
            mouseClick(child(screen, "crates.row2"), 30, 8, Qt.RightButton)
            tryVerify(() => menu.opened)
            compare(menu.moveEntries.map(e => e.title), ["Top Level", "Other"], "neither its parent nor its subtree")
            menu.close()
            mouseClick(child(screen, "crates.row1"), 30, 8, Qt.RightButton)
            tryVerify(() => menu.opened)
            compare(menu.moveEntries.map(e => e.title), ["Other"])
            menu.close()
            mouseClick(child(screen, "crates.row4"), 60, 8, Qt.RightButton)
            tryVerify(() => menu.opened)
            compare(menu.moveEntries.map(e => e.title), ["Top Level", "Top", "  Mid", "Other"])
            menu.close()
            compare(child(screen, "crates.row4.name").parent.anchors.leftMargin, 50)
        }
    }
}
