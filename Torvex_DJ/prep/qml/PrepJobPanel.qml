import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TorvexDJ.Shell
import TorvexDJ.Prep

// The strip over the workspace's screens that shows the one preparation job
// the core runs: while it runs, its kind, progress, current item, Cancel and
// its errors so far; once it ended, a one-line result with its counters and
// its errors. It reads the model's polled statuses and polls nothing itself.
Rectangle {
    id: panel
    property PrepModel model: null
    // Whether the error list is open; one flag for both forms, so a list
    // opened while the job runs stays open when it finishes. A new job
    // starts collapsed.
    property bool showErrors: false
    property string lastJobId: ""

    PrepJobPanelState {
        id: texts
        model: panel.model
        onJobIdChanged: {
            if (jobId !== "" && jobId !== panel.lastJobId) {
                panel.showErrors = false
                panel.lastJobId = jobId
            }
        }
    }
    readonly property bool running: texts.form === "running"

    implicitHeight: body.implicitHeight + 20
    radius: 10
    color: Theme.panel
    border.width: 1
    border.color: Theme.stroke

    ColumnLayout {
        id: body
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 10
        spacing: 6

        // The header: what runs (or ran) at the left, Cancel or dismiss at
        // the right.
        Item {
            Layout.fillWidth: true
            implicitHeight: Math.max(headerRow.implicitHeight, 18)

            Row {
                id: headerRow
                anchors.left: parent.left
                anchors.right: headerButtons.left
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8

                Spinner {
                    visible: panel.running
                    anchors.verticalCenter: parent.verticalCenter
                    width: 14
                    height: 14
                }
                SymbolIcon {
                    visible: !panel.running
                    anchors.verticalCenter: parent.verticalCenter
                    width: 14
                    height: 14
                    // Hidden while running; the name only matters in the finished form.
                    name: texts.stateIcon !== "" ? texts.stateIcon : "xmark.circle.fill"
                    color: texts.stateRole !== "" ? Theme[texts.stateRole] : Theme.textDim
                }
                Text {
                    id: titleText
                    objectName: "jobPanel.title"
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.min(implicitWidth, headerRow.width * 0.6)
                    text: panel.running ? texts.kindLabel : texts.title
                    color: Theme.text
                    font.pixelSize: 12
                    font.bold: true
                    elide: Text.ElideRight
                }
                Text {
                    objectName: "jobPanel.count"
                    visible: panel.running
                    anchors.verticalCenter: parent.verticalCenter
                    text: texts.countText
                    color: Theme.textDim
                    font.pixelSize: 11
                    font.family: "monospace"
                }
                Text {
                    objectName: "jobPanel.summary"
                    visible: !panel.running
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.max(0, Math.min(implicitWidth, headerRow.width - titleText.width - 30))
                    text: texts.summary
                    color: Theme.textDim
                    font.pixelSize: 11
                    elide: Text.ElideRight
                }
            }
            Row {
                id: headerButtons
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                PlainButton {
                    objectName: "jobPanel.cancel"
                    visible: panel.running
                    text: "Cancel"
                    tint: Theme.warn
                    weight: Font.DemiBold
                    onClicked: panel.model.cancelActiveJob()
                }
                AbstractButton {
                    objectName: "jobPanel.dismiss"
                    visible: !panel.running
                    implicitWidth: 18
                    implicitHeight: 18
                    opacity: pressed ? 0.6 : 1
                    onClicked: panel.model.dismissFinishedJob()
                    contentItem: SymbolIcon {
                        name: "xmark.circle.fill"
                        color: Theme.textDim
                    }
                    background: Item {}
                }
            }
        }

        ProgressBar {
            objectName: "jobPanel.progress"
            visible: panel.running
            Layout.fillWidth: true
            from: 0
            to: 1
            indeterminate: texts.progress < 0
            value: texts.progress < 0 ? 0 : texts.progress
            palette.highlight: Theme.accent
            palette.dark: Theme.accent
        }

        Text {
            objectName: "jobPanel.current"
            visible: panel.running && texts.showsCurrent
            Layout.fillWidth: true
            text: texts.current
            textFormat: Text.PlainText
            color: Theme.textDim
            font.pixelSize: 11
            // Both the start and the end of a long path stay readable.
            elide: Text.ElideMiddle
            maximumLineCount: 1
        }

        // The error disclosure, in both forms.
        AbstractButton {
            objectName: "jobPanel.errors"
            visible: texts.showsErrors
            text: texts.errorLabel
            implicitWidth: disclosureRow.implicitWidth
            implicitHeight: disclosureRow.implicitHeight + 2
            onClicked: panel.showErrors = !panel.showErrors
            background: Item {}
            contentItem: Item {
                Row {
                    id: disclosureRow
                    spacing: 4
                    anchors.verticalCenter: parent.verticalCenter
                    SymbolIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 9
                        height: 9
                        name: panel.showErrors ? "chevron.down" : "chevron.right"
                        color: Theme.warn
                    }
                    Text {
                        text: texts.errorLabel
                        color: Theme.warn
                        font.pixelSize: 11
                        font.weight: Font.DemiBold
                    }
                }
            }
        }

        ScrollView {
            objectName: "jobPanel.errorList"
            visible: texts.showsErrors && panel.showErrors
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(120, errorColumn.implicitHeight)
            clip: true
            ScrollBar.vertical.policy: errorColumn.implicitHeight > 120 ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
            contentWidth: availableWidth

            Column {
                id: errorColumn
                width: parent.width
                spacing: 3
                Repeater {
                    model: texts.errors
                    delegate: TextEdit {
                        required property string modelData
                        required property int index
                        objectName: "jobPanel.error" + index
                        width: errorColumn.width
                        text: modelData
                        textFormat: TextEdit.PlainText
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.Wrap
                        color: Theme.warn
                        selectionColor: Theme.accent
                        font.pixelSize: 10
                        font.family: "monospace"
                    }
                }
                Text {
                    objectName: "jobPanel.overflow"
                    visible: texts.overflowLine !== ""
                    text: texts.overflowLine
                    color: Theme.textDim
                    font.pixelSize: 10
                }
            }
        }
    }
}
