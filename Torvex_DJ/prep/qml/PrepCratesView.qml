import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQml
import TorvexDJ.Shell
import TorvexDJ.Prep

// The "Crates" section: the crate tree (in the core's order, indented by its
// depth), the new-crate field and the tag list on the left, the selected
// crate's detail on the right. The screen keeps only transient state: the
// new-crate text, the pending rename or deletion and the open rule sheet;
// every change goes through the model. Crates are handed around as maps of
// the crate roles (crateId, name, parentId, depth, color, isSmart,
// trackCount, hasRules).
Item {
    id: screen
    objectName: "crates"
    property PrepModel model: null

    property string newCrateName: ""
    property var renameTarget: null
    property string renameText: ""
    property var deleteTarget: null
    // The open rule sheet: {parentId} to create, {crate} to edit; null: closed.
    property var ruleSheet: null

    // null without a selection (the logic answers undefined then).
    readonly property var selectedCrate: (screen.model
        ? PrepCratesLogic.selectedCrate(screen.model, screen.model.selectedCrateId, screen.model.crates) : null) || null

    function createCrate() {
        if (screen.model)
            screen.model.createCrate(screen.newCrateName)
        screen.newCrateName = ""
    }
    function openCreateSheet(parentId) {
        screen.ruleSheet = {"parentId": parentId, "crate": null}
    }
    function openEditSheet(crate) {
        screen.ruleSheet = {"parentId": null, "crate": crate}
    }
    // Blank after trimming whitespace other than line breaks.
    function blank(text) {
        return text.replace(/^[^\S\r\n]+|[^\S\r\n]+$/g, "") === ""
    }

    Rectangle {
        anchors.fill: parent
        radius: 10
        color: Theme.panel
        border.width: 1
        border.color: Theme.stroke
    }

    RowLayout {
        anchors.fill: parent
        anchors.margins: 12
        spacing: 10

        ColumnLayout {
            id: sidebar
            Layout.preferredWidth: 240
            Layout.maximumWidth: 240
            Layout.minimumWidth: 240
            Layout.fillHeight: true
            Layout.alignment: Qt.AlignTop
            spacing: 8

            RowLayout {
                Layout.fillWidth: true
                Text {
                    text: "Crates"
                    color: Theme.text
                    font.pixelSize: 12
                    font.bold: true
                }
                Item {
                    Layout.fillWidth: true
                }
                PlainButton {
                    objectName: "crates.smart"
                    text: "Smart"
                    symbol: "gearshape"
                    size: 10
                    weight: Font.Bold
                    tint: Theme.accentB
                    help: "New smart crate (rule-driven)"
                    onClicked: screen.openCreateSheet(null)
                }
            }

            ListView {
                id: crateList
                objectName: "crates.list"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                spacing: 3
                boundsBehavior: Flickable.StopAtBounds
                model: screen.model ? screen.model.crates : null
                ScrollBar.vertical: ScrollBar {
                    policy: crateList.visibleArea.heightRatio < 0.999 ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                }
                delegate: PrepCrateRow {
                    width: crateList.width - 8
                    prep: screen.model
                    onMenuRequested: crate => crateMenu.show(crate)
                }

                Text {
                    objectName: "crates.empty"
                    visible: crateList.count === 0
                    y: 4
                    width: crateList.width
                    text: "No crates yet — name one below, or make a smart crate from rules."
                    wrapMode: Text.Wrap
                    color: Theme.textDim
                    font.pixelSize: 10
                }
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 6
                TextField {
                    objectName: "crates.newName"
                    Layout.fillWidth: true
                    text: screen.newCrateName
                    onTextEdited: screen.newCrateName = text
                    placeholderText: "New crate…"
                    placeholderTextColor: Theme.textDim
                    color: Theme.text
                    font.pixelSize: 11
                    padding: 6
                    background: Rectangle {
                        radius: 6
                        color: Theme.panelHi
                    }
                    // Return creates even while the button is disabled: a blank
                    // name only empties the field.
                    onAccepted: screen.createCrate()
                }
                PlainButton {
                    objectName: "crates.add"
                    symbol: "plus.circle.fill"
                    size: 16
                    tint: Theme.accent
                    enabled: !screen.blank(screen.newCrateName)
                    onClicked: screen.createCrate()
                }
            }

            Rectangle {
                Layout.fillWidth: true
                Layout.topMargin: 2
                Layout.bottomMargin: 2
                implicitHeight: 1
                color: Theme.stroke
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 6
                Text {
                    text: "Tags"
                    color: Theme.text
                    font.pixelSize: 12
                    font.bold: true
                }
                ListView {
                    id: tagList
                    objectName: "crates.tags"
                    visible: count > 0
                    Layout.fillWidth: true
                    Layout.preferredHeight: Math.min(150, contentHeight)
                    clip: true
                    spacing: 2
                    boundsBehavior: Flickable.StopAtBounds
                    model: screen.model ? screen.model.tags : null
                    ScrollBar.vertical: ScrollBar {
                        policy: tagList.visibleArea.heightRatio < 0.999 ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                    }
                    delegate: Item {
                        id: tagRow
                        required property var tagId
                        required property string name
                        required property var trackCount
                        objectName: "crates.tag" + tagId
                        width: tagList.width - 8
                        implicitHeight: tagLine.implicitHeight + 6
                        RowLayout {
                            id: tagLine
                            anchors.fill: parent
                            anchors.leftMargin: 8
                            anchors.rightMargin: 8
                            spacing: 6
                            SymbolIcon {
                                implicitWidth: 9
                                implicitHeight: 9
                                name: "tag"
                                color: Theme.textDim
                            }
                            Text {
                                Layout.fillWidth: true
                                text: tagRow.name
                                elide: Text.ElideRight
                                color: Theme.text
                                font.pixelSize: 10
                            }
                            Text {
                                text: String(tagRow.trackCount)
                                color: Theme.textDim
                                font.pixelSize: 9
                                font.family: "DejaVu Sans Mono"
                            }
                        }
                        TapHandler {
                            acceptedButtons: Qt.RightButton
                            onTapped: tagMenu.show(tagRow.tagId)
                        }
                    }
                }
                Text {
                    objectName: "crates.noTags"
                    visible: tagList.count === 0
                    Layout.fillWidth: true
                    text: "No tags yet — tag tracks from a crate's track list."
                    wrapMode: Text.Wrap
                    color: Theme.textDim
                    font.pixelSize: 10
                }
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            // Active while some crate stays selected, so the picker's state
            // carries over to the next selected crate.
            Loader {
                anchors.fill: parent
                active: screen.selectedCrate !== null
                sourceComponent: PrepCrateDetail {
                    model: screen.model
                    crate: screen.selectedCrate
                    onEditRules: screen.openEditSheet(crate)
                }
            }

            ColumnLayout {
                objectName: "crates.placeholder"
                visible: screen.selectedCrate === null
                anchors.centerIn: parent
                width: Math.min(parent.width, 420)
                spacing: 6
                SymbolIcon {
                    Layout.alignment: Qt.AlignHCenter
                    implicitWidth: 24
                    implicitHeight: 24
                    name: "shippingbox"
                    color: Theme.textDim
                }
                Text {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: "Select a crate — or create one — to see and arrange its tracks."
                    color: Theme.textDim
                    font.pixelSize: 11
                }
                Text {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: "Smart crates keep themselves current from rules (BPM, key wheel, tags, energy, loudness…)."
                    color: Theme.textDim
                    font.pixelSize: 10
                }
            }
        }
    }

    // One menu for every crate row, filled for the crate it opens on.
    Menu {
        id: crateMenu
        objectName: "crates.menu"
        property var crate: null
        property var moveEntries: []

        function show(crate) {
            crateMenu.crate = crate
            const entries = PrepCratesLogic.offersTopLevel(screen.model, crate.crateId)
                ? [{"crateId": null, "title": "Top Level"}] : []
            crateMenu.moveEntries = entries.concat(PrepCratesLogic.moveTargets(screen.model, crate.crateId))
            crateMenu.popup()
        }

        MenuItem {
            objectName: "crates.menu.rename"
            text: "Rename…"
            onTriggered: {
                screen.renameText = crateMenu.crate.name
                screen.renameTarget = crateMenu.crate
            }
        }
        MenuItem {
            objectName: "crates.menu.newInside"
            text: "New Crate Inside"
            onTriggered: screen.model.createCrate("New Crate", crateMenu.crate.crateId)
        }
        MenuItem {
            objectName: "crates.menu.newSmartInside"
            text: "New Smart Crate Inside"
            onTriggered: screen.openCreateSheet(crateMenu.crate.crateId)
        }
        Instantiator {
            model: crateMenu.crate !== null && crateMenu.crate.isSmart ? 1 : 0
            delegate: MenuItem {
                objectName: "crates.menu.editRules"
                text: "Edit Rules…"
                onTriggered: screen.openEditSheet(crateMenu.crate)
            }
            onObjectAdded: (index, object) => crateMenu.insertItem(3, object)
            onObjectRemoved: (index, object) => crateMenu.removeItem(object)
        }
        Menu {
            id: colorMenu
            objectName: "crates.menu.color"
            title: "Color"
            MenuItem {
                objectName: "crates.menu.color0"
                text: "None"
                onTriggered: screen.model.setCrateColor(crateMenu.crate.crateId, null)
            }
            Instantiator {
                model: 7
                delegate: MenuItem {
                    required property int index
                    objectName: "crates.menu.color" + (index + 1)
                    text: ColorLabelPalette.names[index + 1]
                    onTriggered: screen.model.setCrateColor(crateMenu.crate.crateId, index + 1)
                }
                onObjectAdded: (index, object) => colorMenu.insertItem(index + 1, object)
                onObjectRemoved: (index, object) => colorMenu.removeItem(object)
            }
        }
        Menu {
            id: moveMenu
            objectName: "crates.menu.move"
            title: "Move To"
            Instantiator {
                model: crateMenu.moveEntries
                delegate: MenuItem {
                    required property var modelData
                    required property int index
                    objectName: "crates.menu.move" + index
                    text: modelData.title
                    onTriggered: screen.model.moveCrate(crateMenu.crate.crateId, modelData.crateId)
                }
                onObjectAdded: (index, object) => moveMenu.insertItem(index, object)
                onObjectRemoved: (index, object) => moveMenu.removeItem(object)
            }
        }
        MenuSeparator {}
        MenuItem {
            id: deleteItem
            objectName: "crates.menu.delete"
            text: "Delete…"
            palette.windowText: Theme.kill
            onTriggered: screen.deleteTarget = crateMenu.crate
        }
    }

    Menu {
        id: tagMenu
        objectName: "crates.tagMenu"
        property var tagId: null
        function show(tagId) {
            tagMenu.tagId = tagId
            tagMenu.popup()
        }
        MenuItem {
            objectName: "crates.tagMenu.delete"
            text: "Delete Tag"
            palette.windowText: Theme.kill
            onTriggered: screen.model.deleteTag(tagMenu.tagId)
        }
    }

    PrepAlert {
        id: renameAlert
        objectName: "crates.rename"
        title: "Rename Crate"
        hasField: true
        placeholder: "Name"
        acceptText: "Rename"
        fieldText: screen.renameText
        onFieldTextChanged: screen.renameText = fieldText
        onAccepted: {
            if (screen.renameTarget !== null && screen.model)
                screen.model.renameCrate(screen.renameTarget.crateId, screen.renameText)
        }
        onClosed: screen.renameTarget = null
    }
    onRenameTargetChanged: if (screen.renameTarget !== null) renameAlert.open()

    PrepAlert {
        id: deleteAlert
        objectName: "crates.delete"
        title: "Delete “" + (screen.deleteTarget !== null ? screen.deleteTarget.name : "") + "”?"
        message: "Tracks stay in your library; nested crates move up one level."
        acceptText: "Delete Crate"
        destructive: true
        onAccepted: {
            if (screen.deleteTarget !== null && screen.model)
                screen.model.deleteCrate(screen.deleteTarget.crateId)
        }
        onClosed: screen.deleteTarget = null
    }
    onDeleteTargetChanged: if (screen.deleteTarget !== null) deleteAlert.open()

    // A new sheet for every presentation; it clears ruleSheet by closing.
    Loader {
        id: sheetLoader
        objectName: "crates.sheetLoader"
        active: screen.ruleSheet !== null
        sourceComponent: SmartCrateRuleSheet {
            model: screen.model
            mode: screen.ruleSheet
            onClosed: {
                const later = Qt.callLater
                later(() => screen.ruleSheet = null)
            }
        }
        onLoaded: (item as Dialog).open()
    }
}
