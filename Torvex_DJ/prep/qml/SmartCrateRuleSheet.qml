import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TorvexDJ.Shell
import TorvexDJ.Prep

// The modal sheet that builds a smart crate's rules: "all" or "any" of a
// list of rule rows (field, operator, value), with a live count of the
// library tracks they match. The rows and the rule JSON live in a
// RuleSheetState; every change of the rule JSON text sends one preview
// through the model, with no delay and no merging. Saving hands the JSON to
// the model and closes at once; the model reports failures in lastError.
Dialog {
    id: sheet
    objectName: "ruleSheet"
    property PrepModel model: null
    // {parentId} to create a smart crate (null parent: top level), or
    // {crate} (a map of the crate roles) to replace that crate's rules.
    property var mode: null
    property string crateName: ""
    property bool couldNotParseExisting: false
    // Whether the model's preview values answer this sheet's rules: answers
    // to an earlier sheet's requests can still arrive after it closed, and
    // to rules that are no longer complete after the preview was cleared.
    property bool previewing: false

    readonly property var editCrate: sheet.mode !== null && sheet.mode.crate ? sheet.mode.crate : null
    readonly property bool editMode: sheet.editCrate !== null
    readonly property bool canSave: rules.hasCompleteRows
        && (sheet.editMode || sheet.crateName.replace(/^[ \t]+|[ \t]+$/g, "") !== "")
    property alias ruleState: rules

    function save() {
        if (!rules.hasCompleteRows || !sheet.model)
            return
        const json = rules.rulesJson
        if (sheet.editMode)
            sheet.model.setCrateRules(sheet.editCrate.crateId, json)
        else
            sheet.model.createSmartCrate(sheet.crateName, sheet.mode !== null ? sheet.mode.parentId : null, json)
        sheet.model.clearRulePreview()
        sheet.close()
    }
    function cancel() {
        if (sheet.model)
            sheet.model.clearRulePreview()
        sheet.close()
    }
    function loadExisting() {
        if (!sheet.editMode || !sheet.editCrate.hasRules)
            return
        if (!rules.loadExisting(sheet.model, sheet.editCrate.crateId))
            sheet.couldNotParseExisting = true
    }

    RuleSheetState {
        id: rules
        // Every change of the rule JSON text previews once; losing the last
        // complete row clears the preview.
        onRulesJsonChanged: {
            if (!sheet.model)
                return
            // rulesJson reads as undefined while no row is complete.
            sheet.previewing = rules.hasCompleteRows
            if (rules.hasCompleteRows)
                sheet.model.previewRules(rules.rulesJson)
            else
                sheet.model.clearRulePreview()
        }
    }

    modal: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: 560
    padding: 16
    Overlay.modal: Rectangle {
        color: Qt.rgba(0, 0, 0, 0.45)
    }
    // The controls inside (pickers, buttons) in the window's palette.
    palette.window: Theme.panel
    palette.windowText: Theme.text
    palette.base: Theme.panelHi
    palette.alternateBase: Theme.panel
    palette.text: Theme.text
    palette.button: Theme.panelHi
    palette.buttonText: Theme.text
    palette.highlight: Theme.accent
    palette.highlightedText: Theme.text
    palette.placeholderText: Theme.textDim
    closePolicy: Popup.CloseOnEscape
    onAboutToShow: sheet.loadExisting()
    onRejected: if (sheet.model) sheet.model.clearRulePreview()

    background: Rectangle {
        color: Theme.bg
        radius: 10
        border.width: 1
        border.color: Theme.stroke
    }

    contentItem: ColumnLayout {
        spacing: 10

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            SymbolIcon {
                implicitWidth: 14
                implicitHeight: 14
                name: "gearshape"
                color: Theme.accentB
            }
            Text {
                objectName: "ruleSheet.title"
                text: sheet.editMode ? "Edit Smart Crate Rules" : "New Smart Crate"
                color: Theme.text
                font.pixelSize: 13
                font.bold: true
            }
            Item {
                Layout.fillWidth: true
            }
            Text {
                text: "Rules are evaluated live against the library"
                color: Theme.textDim
                font.pixelSize: 10
            }
        }

        TextField {
            objectName: "ruleSheet.name"
            visible: !sheet.editMode
            Layout.fillWidth: true
            text: sheet.crateName
            onTextEdited: sheet.crateName = text
            placeholderText: "Smart crate name…"
            placeholderTextColor: Theme.textDim
            color: Theme.text
            font.pixelSize: 12
            font.weight: Font.DemiBold
            padding: 8
            background: Rectangle {
                radius: 6
                color: Theme.panelHi
            }
        }

        Text {
            objectName: "ruleSheet.warning"
            visible: sheet.couldNotParseExisting
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: "These rules were authored outside the builder (nested groups). Saving replaces them with what you build here."
            color: Theme.warn
            font.pixelSize: 10
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            Text {
                text: "Match"
                color: Theme.text
                font.pixelSize: 11
            }
            Segmented {
                objectName: "ruleSheet.match"
                implicitWidth: 110
                choices: ["all", "any"]
                value: rules.matchAll ? "all" : "any"
                onPicked: choice => rules.matchAll = (choice === "all")
            }
            Text {
                text: "of these rules:"
                color: Theme.text
                font.pixelSize: 11
            }
            Item {
                Layout.fillWidth: true
            }
        }

        ListView {
            id: rowList
            objectName: "ruleSheet.rows"
            Layout.fillWidth: true
            Layout.preferredHeight: Math.max(120, Math.min(240, contentHeight))
            clip: true
            spacing: 6
            boundsBehavior: Flickable.StopAtBounds
            model: rules
            ScrollBar.vertical: ScrollBar {
                policy: rowList.visibleArea.heightRatio < 0.999 ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            }
            delegate: RowLayout {
                id: ruleRow
                required property int index
                required property string rowId
                required property int fieldIndex
                required property int opIndex
                required property var opLabels
                required property string v1
                required property string v2
                required property string placeholder
                required property bool between
                objectName: "ruleSheet.row" + index
                width: rowList.width - (rowList.visibleArea.heightRatio < 0.999 ? 10 : 0)
                spacing: 6

                ComboBox {
                    objectName: ruleRow.objectName + ".field"
                    Layout.preferredWidth: 170
                    font.pixelSize: 11
                    model: rules.fieldLabels
                    currentIndex: ruleRow.fieldIndex
                    onActivated: index => rules.setField(ruleRow.index, index)
                }
                ComboBox {
                    objectName: ruleRow.objectName + ".op"
                    Layout.preferredWidth: 110
                    font.pixelSize: 11
                    model: ruleRow.opLabels
                    currentIndex: ruleRow.opIndex
                    onActivated: index => rules.setOp(ruleRow.index, index)
                }
                TextField {
                    objectName: ruleRow.objectName + ".v1"
                    Layout.fillWidth: true
                    text: ruleRow.v1
                    onTextEdited: rules.setV1(ruleRow.index, text)
                    placeholderText: ruleRow.placeholder
                    placeholderTextColor: Theme.textDim
                    color: Theme.text
                    font.pixelSize: 11
                    font.family: "DejaVu Sans Mono"
                    padding: 5
                    background: Rectangle {
                        radius: 5
                        color: Theme.panelHi
                    }
                }
                Text {
                    visible: ruleRow.between
                    text: "–"
                    color: Theme.textDim
                }
                TextField {
                    objectName: ruleRow.objectName + ".v2"
                    visible: ruleRow.between
                    Layout.preferredWidth: 70
                    text: ruleRow.v2
                    onTextEdited: rules.setV2(ruleRow.index, text)
                    placeholderText: "max"
                    placeholderTextColor: Theme.textDim
                    color: Theme.text
                    font.pixelSize: 11
                    font.family: "DejaVu Sans Mono"
                    padding: 5
                    background: Rectangle {
                        radius: 5
                        color: Theme.panelHi
                    }
                }
                PlainButton {
                    objectName: ruleRow.objectName + ".remove"
                    symbol: "minus.circle"
                    size: 13
                    tint: Theme.textDim
                    onClicked: rules.removeRow(ruleRow.index)
                }
            }
        }

        PlainButton {
            objectName: "ruleSheet.addRule"
            text: "Add Rule"
            symbol: "plus"
            weight: Font.DemiBold
            tint: Theme.accent
            onClicked: rules.addRow()
        }

        Rectangle {
            objectName: "ruleSheet.preview"
            Layout.fillWidth: true
            implicitHeight: previewLine.implicitHeight + 16
            radius: 6
            color: Qt.rgba(Theme.panelHi.r, Theme.panelHi.g, Theme.panelHi.b, 0.5)
            readonly property var preview: sheet.previewing && sheet.model ? sheet.model.rulePreview : null
            readonly property var previewError: sheet.previewing && sheet.model ? sheet.model.rulePreviewError : null
            readonly property var example: preview && preview.tracks.length > 0 ? preview.tracks[0] : null

            RowLayout {
                id: previewLine
                anchors.fill: parent
                anchors.margins: 8
                spacing: 8
                SymbolIcon {
                    implicitWidth: 10
                    implicitHeight: 10
                    name: "eye"
                    color: Theme.textDim
                }
                Text {
                    objectName: "ruleSheet.previewText"
                    readonly property var box: parent.parent
                    Layout.fillWidth: box.example === null
                    Layout.maximumWidth: box.example === null ? -1 : implicitWidth
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    text: box.previewError !== null && box.previewError !== undefined
                        ? "rules don't compile: " + box.previewError
                        : box.preview ? box.preview.total + " matching track" + (box.preview.total === 1 ? "" : "s") + " right now"
                        : rules.hasCompleteRows ? "Previewing…" : "Fill in at least one rule to preview matches."
                    color: box.previewError !== null && box.previewError !== undefined ? Theme.warn
                        : box.preview ? Theme.good : Theme.textDim
                    font.pixelSize: box.preview && (box.previewError === null || box.previewError === undefined) ? 11 : 10
                    font.weight: box.preview && (box.previewError === null || box.previewError === undefined) ? Font.DemiBold : Font.Normal
                }
                Text {
                    objectName: "ruleSheet.example"
                    readonly property var box: parent.parent
                    visible: (box.previewError === null || box.previewError === undefined) && box.example !== null
                    Layout.fillWidth: true
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    text: box.example !== null ? "e.g. " + box.example.artist + " — " + box.example.title : ""
                    color: Theme.textDim
                    font.pixelSize: 10
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Item {
                Layout.fillWidth: true
            }
            Button {
                objectName: "ruleSheet.cancel"
                text: "Cancel"
                onClicked: sheet.cancel()
            }
            Button {
                objectName: "ruleSheet.save"
                text: sheet.editMode ? "Save Rules" : "Create Smart Crate"
                highlighted: true
                enabled: sheet.canSave
                onClicked: sheet.save()
            }
        }
    }

    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: sheet.opened && sheet.canSave
        onActivated: sheet.save()
    }
}
