import QtQuick
import TorvexDJ.Shell
import TorvexDJ.Library

// One row of the library's track table. Kept to plain items positioned by
// hand (no layouts, no controls): the table is flicked through thousands of
// rows. The title cell drags the track's id as text (Drag.Automatic, so the
// drag leaves the window: decks and crates in other windows take it).
Item {
    id: row
    required property int index

    // Set by the table.
    property var table
    // The stems badge, for the table's one tooltip (hidden without stems).
    readonly property StemsBadge stemsBadge: stems
    // A row past the list's end (TrackTableRows): hidden, its cells stale.
    readonly property alias blank: cells.blank
    readonly property alias hasStems: cells.hasStems
    readonly property bool selected: table.selection !== undefined && table.selection === cells.identity
    readonly property var dotColor: ColorLabelPalette.color(cells.colorLabel)
    readonly property string prefix: "library.row" + index

    // The cells come from the row's track by its index, not as required
    // properties: a search rebinds every shown row.
    TrackRowCells {
        id: cells
        rows: row.ListView.view ? row.ListView.view.model : null
        rowIndex: row.index
    }
    ListView.onPooled: cells.active = false
    ListView.onReused: cells.active = true

    visible: !cells.blank
    width: ListView.view ? ListView.view.width : 0
    height: 28

    // The odd rows' stripes are the table's, under the rows.
    Rectangle {
        anchors.fill: parent
        anchors.leftMargin: 4
        anchors.rightMargin: 4
        radius: 5
        color: row.selected ? Theme.panelHi : "transparent"
    }
    MouseArea {
        anchors.fill: parent
        onClicked: row.table.select(cells.identity)
        onDoubleClicked: {
            row.table.select(cells.identity)
            row.table.openSelected()
        }
    }

    Item {
        id: titleCell
        x: row.table.padX
        width: row.table.titleWidth
        height: row.height
        // Presses here select and open like the rest of the row, and a drag
        // moves the invisible proxy, whose automatic drag carries the id.
        MouseArea {
            id: titleArea
            anchors.fill: parent
            drag.target: proxy
            drag.threshold: 6
            // The payload is asked for when a drag may start, not bound: a
            // search rebinds every shown row, and few of them are ever dragged.
            onPressed: proxy.Drag.mimeData = {"text/plain": row.table.dragText(row.index)}
            onClicked: row.table.select(cells.identity)
            onDoubleClicked: {
                row.table.select(cells.identity)
                row.table.openSelected()
            }
        }
        Item {
            id: proxy
            width: 1
            height: 1
            Drag.dragType: Drag.Automatic
            Drag.supportedActions: Qt.CopyAction
            Drag.active: titleArea.drag.active
            Drag.onDragFinished: {
                proxy.x = 0
                proxy.y = 0
            }
        }
        Rectangle {
            id: dot
            visible: row.dotColor !== undefined
            width: 7
            height: 7
            radius: 3.5
            anchors.verticalCenter: parent.verticalCenter
            color: row.dotColor !== undefined ? row.dotColor : "transparent"
        }
        // The rows' texts are plain glyph images (native rendering), not
        // Qt Quick's default distance fields, whose shader is costly per
        // pixel on a software renderer (Mesa's, without a graphics driver),
        // and a flick redraws the whole table at every frame. At 11 pixels
        // they are as sharp, hinted as the font hints them.
        Text {
            objectName: row.prefix + ".title"
            x: dot.visible ? 12 : 0
            width: parent.width - x
            anchors.verticalCenter: parent.verticalCenter
            text: cells.titleText
            // The texts are the files' tags: shown as they stand, never
            // read as markup (which could load images from anywhere).
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: Theme.text
            font.pixelSize: 11
            renderType: Text.NativeRendering
        }
    }
    Text {
        objectName: row.prefix + ".artist"
        x: titleCell.x + titleCell.width + row.table.gap
        width: row.table.artistWidth
        anchors.verticalCenter: parent.verticalCenter
        text: cells.artistText
        textFormat: Text.PlainText
        elide: Text.ElideRight
        color: Theme.textDim
        font.pixelSize: 11
        renderType: Text.NativeRendering
    }
    Text {
        objectName: row.prefix + ".bpm"
        x: row.table.bpmX
        width: 60
        anchors.verticalCenter: parent.verticalCenter
        text: cells.bpmText
        textFormat: Text.PlainText
        color: Theme.text
        font.pixelSize: 11
        font.family: "DejaVu Sans Mono"
        renderType: Text.NativeRendering
    }
    Text {
        objectName: row.prefix + ".key"
        x: row.table.keyX
        width: 50
        anchors.verticalCenter: parent.verticalCenter
        text: cells.keyText
        textFormat: Text.PlainText
        elide: Text.ElideRight
        color: Theme.text
        font.pixelSize: 11
        font.family: "DejaVu Sans Mono"
        renderType: Text.NativeRendering
    }
    // Hidden rather than made and dropped: a search rebinds every shown row
    // to another track, and making a badge costs more than a whole row's
    // rebinding.
    StemsBadge {
        id: stems
        objectName: row.prefix + ".stems"
        x: row.table.stemsX
        anchors.verticalCenter: parent.verticalCenter
        visible: cells.hasStems
        tooltip: "Separated into 4 stems (" + cells.stemsModel + ")"
    }
    LoadChips {
        x: row.table.loadX
        anchors.verticalCenter: parent.verticalCenter
        names: row.prefix + ".load"
        // Drawn by the table under the rows, except where the selected row's
        // highlight would cover them and while one is held (drawn at 0.6).
        drawn: row.selected || heldSide !== ""
        onLoad: (side) => row.table.loadRow(row.index, side)
        onHeldSideChanged: row.table.holdChip(row.index, heldSide)
    }
}
