import QtQuick
import QtQuick.Controls
import TorvexDJ.Shell
import TorvexDJ.Library

// The library's track table: column titles over a list of rows (Title and
// Artist share the free width; BPM 60, Key 50, Stems 52, Load 188). No
// sorting, single selection. It takes dropped files and folders (imports)
// over its whole area. The list scrolls by wheel and scroll bar, not by
// dragging, so a press-and-drag on a title always drags the track.
Item {
    id: tableView
    objectName: "library.table"
    property var panel
    property var tracks
    property var importer

    readonly property var selection: panel.selection
    readonly property real padX: 12
    readonly property real gap: 8
    readonly property real fixedWidth: 60 + 50 + 52 + 188 + 5 * gap
    readonly property real flexWidth: Math.max(160, list.width - 2 * padX - fixedWidth)
    readonly property real titleWidth: Math.round(flexWidth * 0.55)
    readonly property real artistWidth: flexWidth - titleWidth
    readonly property real bpmX: padX + titleWidth + gap + artistWidth + gap
    readonly property real keyX: bpmX + 60 + gap
    readonly property real stemsX: keyX + 50 + gap
    readonly property real loadX: stemsX + 52 + gap

    // The stems badge under the pointer, if any: the one tooltip of the
    // table shows over it. Found from the pointer's place rather than by a
    // hover handler in each badge, which every row would make and every
    // search would rebind.
    readonly property StemsBadge hoveredStems: {
        if (!listHover.hovered)
            return null
        const at = listHover.point.position
        const row = list.itemAt(at.x + list.contentX, at.y + list.contentY)
        if (row === null || row.blank || !row.hasStems)
            return null
        const badge = row.stemsBadge
        return badge.contains(badge.mapFromItem(list, at)) ? badge : null
    }

    function select(identity) { panel.select(identity) }
    function openSelected() { panel.openSelected() }
    function loadRow(row, side) { panel.loadRow(row, side) }
    function dragText(row) { return rows.dragText(row) }

    // The row whose load chip is held down, -1 for none: that row draws its
    // own chips meanwhile (the held one at 0.6).
    property int heldRow: -1
    function holdChip(row, side) { heldRow = side !== "" ? row : -1 }

    Item {
        id: titles
        width: parent.width
        height: 22
        Repeater {
            model: [["Title", tableView.padX], ["Artist", tableView.padX + tableView.titleWidth + tableView.gap],
                    ["BPM", tableView.bpmX], ["Key", tableView.keyX], ["Stems", tableView.stemsX], ["Load", tableView.loadX]]
            delegate: Text {
                required property var modelData
                x: modelData[1]
                anchors.verticalCenter: parent.verticalCenter
                text: modelData[0]
                color: Theme.textDim
                font.pixelSize: 10
                font.weight: Font.DemiBold
            }
        }
        Rectangle {
            anchors.bottom: parent.bottom
            x: 4
            width: parent.width - 8
            height: 1
            color: Theme.stroke
        }
    }

    ListView {
        id: list
        objectName: "library.list"
        anchors.top: titles.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 6
        clip: true
        interactive: false
        reuseItems: true
        // No rows made or kept beyond the shown ones: a new list rebinds
        // every row the view holds, and one that grows past the view would
        // make the hidden ones at once. Flicked-in rows come from the reuse
        // pool either way.
        cacheBuffer: 0
        boundsBehavior: Flickable.StopAtBounds
        // Blank rows below a short list, as many as fit: a search that finds
        // little or nothing keeps the row items for the next one.
        model: TrackTableRows {
            id: rows
            source: tableView.tracks
            minimumRows: Math.floor(list.height / 28)
        }
        delegate: TrackRow { table: tableView }
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        // A new list (a search, another crate) shows from its first row.
        Connections {
            target: tableView.tracks
            function onReplaced() {
                // Already there after most searches: positioning would lay
                // out the rows once more for nothing.
                if (list.contentY !== list.originY)
                    list.positionViewAtBeginning()
            }
        }

        HoverHandler { id: listHover }

        // What every row draws but its texts, drawn for the shown rows in
        // one item under them all: the odd rows' stripes, and the load chips
        // from one texture of them. Mesa's software renderer (the tests', a
        // machine without a graphics driver) spent most of a frame on the
        // antialiased rounded rectangles, whose edges are many thin
        // triangles: a texture is two. And the scene graph keeps the drawing
        // order wherever items overlap, so with rectangles in the rows every
        // text of every row was a draw call of its own, some 180 a frame;
        // under the rows, the texts of one font and colour are one for all.
        Item {
            id: backdrop
            // Among the rows (a list view keeps the items declared in it
            // outside its content), under them.
            parent: list.contentItem
            z: -1
            // The rows are 28 high from the list's origin; this moves by two
            // rows at a time, so that its stripes stay on the odd rows.
            readonly property int firstRow: Math.max(0, Math.floor((list.contentY - list.originY) / 56) * 2)
            y: list.originY + firstRow * 28
            width: list.width
            Repeater {
                model: Math.ceil(list.height / 28) + 2
                delegate: Item {
                    id: under
                    required property int index
                    readonly property int row: backdrop.firstRow + under.index
                    visible: under.row < list.count
                    y: under.index * 28
                    width: backdrop.width
                    height: 28
                    // Square: at this alpha the rounded corners were not to be seen.
                    Rectangle {
                        visible: under.index % 2 === 1
                        x: 4
                        width: parent.width - 8
                        height: parent.height
                        antialiasing: false
                        color: Qt.rgba(1, 1, 1, 0.025)
                    }
                    ShaderEffect {
                        readonly property var source: chipTexture
                        visible: under.row !== tableView.heldRow
                        x: tableView.loadX
                        anchors.verticalCenter: parent.verticalCenter
                        width: chipTexture.width
                        height: chipTexture.height
                    }
                }
            }
        }

        WheelHandler {
            target: null
            onWheel: (event) => {
                const step = event.pixelDelta.y !== 0 ? event.pixelDelta.y : event.angleDelta.y / 120 * 84
                const top = list.originY
                const bottom = Math.max(top, top + list.contentHeight - list.height)
                list.contentY = Math.max(top, Math.min(bottom, list.contentY - step))
            }
        }
    }

    // The four chips as the rows show them, drawn once into the texture the
    // rows' chips are drawn from; they take no input.
    LoadChips {
        id: chipStamp
        enabled: false
    }
    ShaderEffectSource {
        id: chipTexture
        sourceItem: chipStamp
        hideSource: true
        visible: false
        width: chipStamp.width
        height: chipStamp.height
    }

    ToolTip {
        objectName: "library.stemsTip"
        parent: tableView.hoveredStems !== null ? tableView.hoveredStems : tableView
        visible: tableView.hoveredStems !== null
        delay: 600
        text: tableView.hoveredStems !== null ? tableView.hoveredStems.tooltip : ""
    }

    DropArea {
        anchors.fill: parent
        onEntered: (drag) => { drag.accepted = drag.hasUrls }
        onDropped: (drop) => {
            if (drop.hasUrls && tableView.importer.handleDrop(drop.urls))
                drop.accept(Qt.CopyAction)
            else
                drop.accepted = false
        }
    }
}
