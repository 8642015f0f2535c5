import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TorvexDJ.Shell
import TorvexDJ.Prep

// The selected crate: its name and kind, its tracks in crate order and, for
// a manual crate, the search picker that adds library tracks, a remove
// button per track and drag reordering by the handle. A smart crate's
// membership follows its rules and is read-only here. Any track can be
// tagged from its context menu. The picker's and the tag prompt's state
// live as long as some crate stays selected.
Item {
    id: detail
    objectName: "crateDetail"
    property PrepModel model: null
    // The selected crate as a map of the crate roles.
    property var crate: null
    // Asks the crates screen to open the rule sheet for this crate.
    signal editRules()

    property string searchQuery: ""
    // Picked ids in the order they were ticked, which is the order they are
    // appended in.
    property var pickedTrackIds: []
    property bool showPicker: false
    property var tagTargetTrackId: null
    property string tagText: ""
    // A row's drag handle is pressed.
    property bool handleHeld: false

    readonly property bool smart: !!detail.crate && detail.crate.isSmart
    readonly property int trackCount: detail.model && detail.model.crateTracks ? detail.model.crateTracks.count : 0

    function togglePicker() {
        detail.showPicker = !detail.showPicker
        if (!detail.showPicker) {
            detail.searchQuery = ""
            detail.pickedTrackIds = []
            if (detail.model)
                detail.model.clearSearchResults()
        }
    }
    function search() {
        if (detail.model)
            detail.model.searchLibrary(detail.searchQuery)
    }
    function isPicked(trackId) {
        return detail.pickedTrackIds.indexOf(trackId) >= 0
    }
    function togglePick(trackId) {
        const picked = detail.pickedTrackIds.slice()
        const at = picked.indexOf(trackId)
        if (at >= 0)
            picked.splice(at, 1)
        else
            picked.push(trackId)
        detail.pickedTrackIds = picked
    }
    function addPicked() {
        if (detail.model)
            detail.model.addTracksToSelectedCrate(detail.pickedTrackIds)
        detail.pickedTrackIds = []
    }
    // Whether the shown crate already holds the track; re-read when its
    // tracks change.
    function inCrate(trackId, tracks) {
        if (!tracks)
            return false
        for (let i = 0; i < tracks.count; ++i) {
            if (tracks.get(i).trackId === trackId)
                return true
        }
        return false
    }
    // A dragged row dropped at `dropY` (in list content coordinates): moved
    // before the first row whose centre lies below the drop point.
    function dropRow(from, dropY) {
        if (detail.smart || !detail.model)
            return
        let to = 0
        for (let i = 0; i < trackList.count; ++i) {
            const item = trackList.itemAtIndex(i)
            if (item && item.y + item.height / 2 < dropY)
                to = i + 1
        }
        if (to === from || to === from + 1)
            return
        // After the handler's own signal: the move resets the list, and with
        // it the delegate that holds the handler.
        const model = detail.model
        Qt.callLater(() => model.moveCrateTracks([from], to))
    }
    function openTagPrompt(trackId) {
        detail.tagText = ""
        detail.tagTargetTrackId = trackId
        tagAlert.open()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 8

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Text {
                objectName: "crateDetail.name"
                text: detail.crate ? detail.crate.name : ""
                elide: Text.ElideRight
                Layout.maximumWidth: 420
                color: Theme.text
                font.pixelSize: 12
                font.bold: true
            }
            Text {
                objectName: "crateDetail.smartNote"
                visible: detail.smart
                text: "smart crate — membership follows its rules, live"
                color: Theme.accentB
                font.pixelSize: 10
            }
            Item {
                Layout.fillWidth: true
            }
            PlainButton {
                objectName: "crateDetail.editRules"
                visible: detail.smart
                text: "Edit Rules…"
                symbol: "gearshape"
                weight: Font.Bold
                tint: Theme.accentB
                onClicked: detail.editRules()
            }
            PlainButton {
                objectName: "crateDetail.addTracks"
                visible: !detail.smart
                text: detail.showPicker ? "Done Adding" : "Add Tracks…"
                symbol: detail.showPicker ? "checkmark" : "plus"
                weight: Font.Bold
                tint: Theme.accent
                onClicked: detail.togglePicker()
            }
            PrepExportMenu {
                objectName: "crateDetail.export"
                tracks: detail.model ? detail.model.crateTracks : null
                name: detail.crate ? detail.crate.name : ""
                model: detail.model
                onError: message => { if (detail.model) detail.model.showError(message) }
            }
        }

        Rectangle {
            objectName: "crateDetail.picker"
            visible: detail.showPicker && !detail.smart
            Layout.fillWidth: true
            implicitHeight: pickerColumn.implicitHeight + 16
            radius: 8
            color: Qt.rgba(Theme.panelHi.r, Theme.panelHi.g, Theme.panelHi.b, 0.5)

            ColumnLayout {
                id: pickerColumn
                anchors.fill: parent
                anchors.margins: 8
                spacing: 6
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 6
                    SymbolIcon {
                        implicitWidth: 10
                        implicitHeight: 10
                        name: "magnifyingglass"
                        color: Theme.textDim
                    }
                    TextField {
                        objectName: "crateDetail.search"
                        Layout.fillWidth: true
                        text: detail.searchQuery
                        onTextEdited: detail.searchQuery = text
                        onAccepted: detail.search()
                        placeholderText: "Search library to add…"
                        placeholderTextColor: Theme.textDim
                        color: Theme.text
                        font.pixelSize: 11
                        padding: 2
                        background: null
                    }
                    PlainButton {
                        objectName: "crateDetail.searchButton"
                        text: "Search"
                        weight: Font.DemiBold
                        tint: Theme.accent
                        onClicked: detail.search()
                    }
                    PlainButton {
                        objectName: "crateDetail.addPicked"
                        text: "Add " + detail.pickedTrackIds.length
                        weight: Font.Bold
                        tint: Theme.good
                        enabled: detail.pickedTrackIds.length > 0
                        opacity: enabled ? (pressed ? 0.6 : 1) : 0.45
                        onClicked: detail.addPicked()
                    }
                }
                ListView {
                    id: resultList
                    objectName: "crateDetail.results"
                    visible: count > 0
                    Layout.fillWidth: true
                    Layout.preferredHeight: Math.min(140, contentHeight)
                    clip: true
                    spacing: 2
                    boundsBehavior: Flickable.StopAtBounds
                    model: detail.model ? detail.model.searchResults : null
                    ScrollBar.vertical: ScrollBar {
                        policy: resultList.visibleArea.heightRatio < 0.999 ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                    }
                    delegate: AbstractButton {
                        id: pickRow
                        required property int index
                        required property var trackId
                        required property string title
                        required property string artist
                        required property string durationLabel
                        readonly property bool held: detail.inCrate(trackId, detail.model ? detail.model.crateTracks : null)
                        readonly property bool picked: detail.isPicked(trackId)
                        objectName: "crateDetail.result" + index
                        width: resultList.width - 8
                        enabled: !held
                        opacity: held ? 0.5 : 1
                        implicitHeight: pickLine.implicitHeight + 6
                        onClicked: detail.togglePick(trackId)
                        background: null
                        contentItem: RowLayout {
                            id: pickLine
                            spacing: 8
                            SymbolIcon {
                                Layout.leftMargin: 6
                                implicitWidth: 11
                                implicitHeight: 11
                                name: pickRow.picked ? "checkmark.square.fill" : "square"
                                color: pickRow.picked ? Theme.good : Theme.textDim
                            }
                            Text {
                                text: pickRow.title
                                elide: Text.ElideRight
                                Layout.maximumWidth: 260
                                color: Theme.text
                                font.pixelSize: 11
                            }
                            Text {
                                text: pickRow.artist
                                elide: Text.ElideRight
                                Layout.maximumWidth: 200
                                color: Theme.textDim
                                font.pixelSize: 10
                            }
                            Text {
                                visible: pickRow.held
                                text: "in crate"
                                color: Theme.accentB
                                font.pixelSize: 9
                            }
                            Item {
                                Layout.fillWidth: true
                            }
                            Text {
                                Layout.rightMargin: 6
                                text: pickRow.durationLabel
                                color: Theme.textDim
                                font.pixelSize: 10
                                font.family: "DejaVu Sans Mono"
                            }
                        }
                    }
                }
                Text {
                    objectName: "crateDetail.pickerHint"
                    visible: resultList.count === 0
                    text: detail.searchQuery === "" ? "Type a title, artist or album, then hit return." : "No matches."
                    color: Theme.textDim
                    font.pixelSize: 10
                }
            }
        }

        ListView {
            id: trackList
            objectName: "crateDetail.tracks"
            visible: count > 0
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 4
            boundsBehavior: Flickable.StopAtBounds
            model: detail.model ? detail.model.crateTracks : null
            interactive: !detail.handleHeld
            ScrollBar.vertical: ScrollBar {
                policy: trackList.visibleArea.heightRatio < 0.999 ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            }
            delegate: Item {
                id: trackRow
                required property int index
                required property var trackId
                required property string title
                required property string artist
                required property var bpm
                required property var key
                required property string durationLabel
                objectName: "crateDetail.row" + index
                width: trackList.width - 8
                implicitHeight: trackLine.implicitHeight + 10
                // How far the row's handle has dragged it.
                property real dragDy: 0
                z: dragDy !== 0 ? 2 : 0
                transform: Translate {
                    y: trackRow.dragDy
                }

                Rectangle {
                    anchors.fill: parent
                    radius: 6
                    color: Qt.rgba(Theme.panelHi.r, Theme.panelHi.g, Theme.panelHi.b, trackRow.dragDy !== 0 ? 1 : 0.6)
                }
                RowLayout {
                    id: trackLine
                    anchors.fill: parent
                    anchors.leftMargin: 8
                    anchors.rightMargin: 8
                    spacing: 8
                    Item {
                        id: handle
                        objectName: trackRow.objectName + ".handle"
                        visible: !detail.smart
                        implicitWidth: 14
                        implicitHeight: 20
                        SymbolIcon {
                            anchors.centerIn: parent
                            width: 9
                            height: 9
                            name: "line.3.horizontal"
                            color: Theme.textDim
                        }
                        // Held from the press on, so the list does not take the
                        // drag over as a flick.
                        PointHandler {
                            enabled: !detail.smart
                            onActiveChanged: detail.handleHeld = active
                        }
                        DragHandler {
                            id: handleDrag
                            enabled: !detail.smart
                            target: null
                            xAxis.enabled: false
                            grabPermissions: PointerHandler.TakeOverForbidden
                            onActiveTranslationChanged: if (active) trackRow.dragDy = activeTranslation.y
                            onActiveChanged: {
                                if (!active) {
                                    const dy = trackRow.dragDy
                                    trackRow.dragDy = 0
                                    detail.dropRow(trackRow.index, trackRow.y + trackRow.height / 2 + dy)
                                }
                            }
                        }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 1
                        Text {
                            Layout.fillWidth: true
                            text: trackRow.title
                            elide: Text.ElideRight
                            color: Theme.text
                            font.pixelSize: 11
                            font.weight: Font.DemiBold
                        }
                        Text {
                            Layout.fillWidth: true
                            text: trackRow.artist
                            elide: Text.ElideRight
                            color: Theme.textDim
                            font.pixelSize: 10
                        }
                    }
                    Text {
                        visible: trackRow.bpm !== null && trackRow.bpm !== undefined
                        text: visible ? Number(trackRow.bpm).toFixed(1) : ""
                        color: Theme.textDim
                        font.pixelSize: 10
                        font.family: "DejaVu Sans Mono"
                    }
                    Text {
                        visible: trackRow.key !== null && trackRow.key !== undefined
                        text: visible ? String(trackRow.key) : ""
                        color: Theme.textDim
                        font.pixelSize: 10
                        font.family: "DejaVu Sans Mono"
                    }
                    Text {
                        text: trackRow.durationLabel
                        color: Theme.textDim
                        font.pixelSize: 10
                        font.family: "DejaVu Sans Mono"
                    }
                    PlainButton {
                        objectName: trackRow.objectName + ".remove"
                        visible: !detail.smart
                        symbol: "minus.circle"
                        size: 12
                        tint: Theme.textDim
                        onClicked: if (detail.model) detail.model.removeTrackFromSelectedCrate(trackRow.trackId)
                    }
                }
                TapHandler {
                    acceptedButtons: Qt.RightButton
                    onTapped: {
                        trackMenu.trackId = trackRow.trackId
                        trackMenu.popup()
                    }
                }
            }
        }

        Text {
            objectName: "crateDetail.empty"
            visible: trackList.count === 0
            Layout.fillWidth: true
            Layout.minimumHeight: 80
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            wrapMode: Text.Wrap
            text: detail.smart
                ? "No tracks match this crate's rules right now — they'll appear the moment the library does."
                : "No tracks yet — use Add Tracks…, or drag rows onto this crate in the Library sidebar."
            color: Theme.textDim
            font.pixelSize: 11
        }
        Item {
            visible: trackList.count === 0
            Layout.fillHeight: true
        }
    }

    Menu {
        id: trackMenu
        objectName: "crateDetail.menu"
        property var trackId: null
        MenuItem {
            objectName: "crateDetail.menu.tag"
            text: "Tag…"
            onTriggered: detail.openTagPrompt(trackMenu.trackId)
        }
    }

    PrepAlert {
        id: tagAlert
        objectName: "crateDetail.tag"
        title: "Tag Track"
        hasField: true
        placeholder: "tag name (e.g. peak-hour)"
        acceptText: "Add Tag"
        fieldText: detail.tagText
        onFieldTextChanged: detail.tagText = fieldText
        onAccepted: {
            if (detail.tagTargetTrackId !== null && detail.model)
                detail.model.tagTrack(detail.tagTargetTrackId, detail.tagText, true)
        }
        onClosed: {
            detail.tagTargetTrackId = null
            detail.tagText = ""
        }
    }
}
