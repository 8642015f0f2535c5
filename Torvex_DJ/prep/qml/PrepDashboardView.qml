import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TorvexDJ.Shell
import TorvexDJ.Prep

// The workspace's first section: how far the library is prepared, what it
// holds, what still needs a job ("NEEDS ATTENTION"), two utility buttons and
// the AcoustID key entry. It fetches nothing itself; every value comes from
// the model, every action calls the model or asks the frame to navigate.
Rectangle {
    id: dashboard
    property PrepModel model: null
    // Asks the frame to select a section by its case name ("importer",
    // "duplicates"), exactly as a sidebar click would.
    signal navigate(string section)

    color: Theme.panel
    radius: 10
    border.width: 1
    border.color: Theme.stroke

    PrepDashboardState {
        id: dash
        model: dashboard.model
    }

    // The ring follows the readiness with an ease-in-out of half a second.
    property real shownReadiness: dash.readiness
    Behavior on shownReadiness {
        NumberAnimation { duration: 500; easing.type: Easing.InOutQuad }
    }

    function tint(color, alpha) { return Qt.rgba(color.r, color.g, color.b, alpha) }

    ScrollView {
        id: scroller
        anchors.fill: parent
        anchors.margins: 1
        clip: true
        contentWidth: availableWidth
        ScrollBar.vertical.policy: ScrollBar.AlwaysOn

        ColumnLayout {
            width: scroller.availableWidth - 24
            x: 12
            y: 12
            spacing: 12

            // ---- empty state ----
            Rectangle {
                objectName: "dashboard.empty"
                visible: dash.showsEmptyState
                Layout.fillWidth: true
                Layout.topMargin: 0
                implicitHeight: Math.max(220, emptyColumn.implicitHeight + 40)
                radius: 10
                color: dashboard.tint(Theme.panelHi, 0.5)

                ColumnLayout {
                    id: emptyColumn
                    anchors.centerIn: parent
                    width: Math.min(parent.width - 40, 360)
                    spacing: 10
                    SymbolIcon {
                        Layout.alignment: Qt.AlignHCenter
                        Layout.preferredWidth: 34
                        Layout.preferredHeight: 34
                        name: "square.and.arrow.down.on.square"
                        color: Theme.accent
                    }
                    Text {
                        objectName: "dashboard.empty.title"
                        Layout.alignment: Qt.AlignHCenter
                        text: "Your library is empty"
                        color: Theme.text
                        font.pixelSize: 15
                        font.weight: Font.Black
                    }
                    Text {
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        text: "Point Torvex's DJ at the folders that hold your music, then import — it scans them recursively and preps everything from here."
                        color: Theme.textDim
                        font.pixelSize: 11
                    }
                    PlainButton {
                        objectName: "dashboard.addFolders"
                        Layout.alignment: Qt.AlignHCenter
                        implicitHeight: 30
                        text: "Add music folders…"
                        symbol: "folder.badge.plus"
                        size: 12
                        weight: Font.Bold
                        tint: Theme.accent
                        fill: dashboard.tint(Theme.accent, 0.18)
                        fillRadius: 7
                        padX: 14
                        onClicked: dashboard.navigate("importer")
                    }
                }
            }

            // ---- hero row ----
            RowLayout {
                visible: !dash.showsEmptyState
                Layout.fillWidth: true
                spacing: 12

                Rectangle {
                    objectName: "dashboard.readiness"
                    Layout.preferredWidth: 176
                    Layout.alignment: Qt.AlignTop
                    implicitHeight: readinessColumn.implicitHeight + 28
                    radius: 10
                    color: Theme.panelHi

                    ColumnLayout {
                        id: readinessColumn
                        anchors.top: parent.top
                        anchors.topMargin: 14
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: parent.width - 28
                        spacing: 10

                        Item {
                            Layout.alignment: Qt.AlignHCenter
                            Layout.preferredWidth: 128
                            Layout.preferredHeight: 128
                            Canvas {
                                id: ring
                                anchors.fill: parent
                                readonly property real fraction: Math.max(0, Math.min(1, dashboard.shownReadiness))
                                readonly property color arcColor: Theme[dash.readinessRole]
                                readonly property color trackColor: Qt.lighter(Theme.panelHi, 1.35)
                                onFractionChanged: requestPaint()
                                onArcColorChanged: requestPaint()
                                onTrackColorChanged: requestPaint()
                                onPaint: {
                                    const ctx = getContext("2d")
                                    ctx.reset()
                                    const r = width / 2 - 6
                                    ctx.lineWidth = 12
                                    ctx.strokeStyle = trackColor
                                    ctx.beginPath()
                                    ctx.arc(width / 2, height / 2, r, 0, 2 * Math.PI)
                                    ctx.stroke()
                                    if (fraction > 0) {
                                        ctx.lineCap = "round"
                                        ctx.strokeStyle = arcColor
                                        ctx.beginPath()
                                        ctx.arc(width / 2, height / 2, r, -Math.PI / 2,
                                                -Math.PI / 2 + 2 * Math.PI * fraction)
                                        ctx.stroke()
                                    }
                                }
                            }
                            Column {
                                anchors.centerIn: parent
                                spacing: 1
                                Text {
                                    objectName: "dashboard.percent"
                                    anchors.horizontalCenter: parent.horizontalCenter
                                    text: dash.percentText
                                    color: Theme[dash.readinessRole]
                                    font.pixelSize: 30
                                    font.weight: Font.Black
                                }
                                Text {
                                    anchors.horizontalCenter: parent.horizontalCenter
                                    text: "PREPPED"
                                    color: Theme.textDim
                                    font.pixelSize: 9
                                    font.weight: Font.Black
                                    font.letterSpacing: 1.5
                                }
                            }
                        }
                        Text {
                            objectName: "dashboard.subtitle"
                            Layout.fillWidth: true
                            horizontalAlignment: Text.AlignHCenter
                            wrapMode: Text.Wrap
                            // The fully-prepped sentence needs three lines
                            // in the card's width; cutting it would lose its end.
                            maximumLineCount: 3
                            elide: Text.ElideRight
                            text: dash.subtitle
                            color: Theme.textDim
                            font.pixelSize: 10
                        }
                    }
                }

                Rectangle {
                    objectName: "dashboard.summary"
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignTop
                    implicitHeight: summaryColumn.implicitHeight + 28
                    radius: 10
                    color: Theme.panelHi

                    ColumnLayout {
                        id: summaryColumn
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.top: parent.top
                        anchors.margins: 14
                        spacing: 10

                        Text {
                            text: "YOUR LIBRARY"
                            color: Theme.textDim
                            font.pixelSize: 10
                            font.weight: Font.Black
                            font.letterSpacing: 1.5
                        }
                        Row {
                            spacing: 6
                            Text {
                                id: totalText
                                objectName: "dashboard.total"
                                text: dash.totalText
                                color: Theme.accent
                                font.pixelSize: 34
                                font.weight: Font.Black
                            }
                            Text {
                                anchors.baseline: totalText.baseline
                                text: "tracks"
                                color: Theme.textDim
                                font.pixelSize: 12
                            }
                        }
                        Flow {
                            Layout.fillWidth: true
                            spacing: 6
                            Repeater {
                                model: {
                                    const chips = [
                                        { name: "crates", icon: "shippingbox", value: dash.cratesText, label: "crates" },
                                        { name: "tags", icon: "tag", value: dash.tagsText, label: "tags" },
                                        { name: "stemmed", icon: "waveform.path", value: dash.separatedText, label: "stemmed" }
                                    ]
                                    return chips.filter(c => c.value !== "")
                                }
                                delegate: Rectangle {
                                    required property var modelData
                                    objectName: "dashboard.chip." + modelData.name
                                    implicitWidth: chipRow.implicitWidth + 16
                                    implicitHeight: 22
                                    radius: 11
                                    color: Theme.panel
                                    border.width: 1
                                    border.color: Theme.stroke
                                    Row {
                                        id: chipRow
                                        anchors.centerIn: parent
                                        spacing: 4
                                        SymbolIcon {
                                            anchors.verticalCenter: parent.verticalCenter
                                            width: 9
                                            height: 9
                                            name: modelData.icon
                                            color: Theme.textDim
                                        }
                                        Text {
                                            anchors.verticalCenter: parent.verticalCenter
                                            text: modelData.value
                                            color: Theme.text
                                            font.pixelSize: 11
                                            font.weight: Font.Black
                                        }
                                        Text {
                                            anchors.verticalCenter: parent.verticalCenter
                                            text: modelData.label
                                            color: Theme.textDim
                                            font.pixelSize: 10
                                        }
                                    }
                                }
                            }
                        }
                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 6
                            readonly property var line: dash.jobStateLine
                            Spinner {
                                visible: parent.line.kind === "running"
                                Layout.preferredWidth: 12
                                Layout.preferredHeight: 12
                            }
                            SymbolIcon {
                                visible: parent.line.icon !== ""
                                Layout.preferredWidth: 12
                                Layout.preferredHeight: 12
                                name: parent.line.icon !== "" ? parent.line.icon : "checkmark.circle.fill"
                                color: Theme[parent.line.iconRole]
                            }
                            Text {
                                objectName: "dashboard.jobState"
                                Layout.fillWidth: true
                                text: parent.line.text
                                color: Theme[parent.line.textRole]
                                font.pixelSize: 11
                                font.weight: parent.line.kind === "running" ? Font.DemiBold : Font.Normal
                                elide: Text.ElideRight
                            }
                        }
                    }
                }
            }

            // ---- NEEDS ATTENTION ----
            ColumnLayout {
                visible: !dash.showsEmptyState
                Layout.fillWidth: true
                spacing: 8

                Text {
                    text: "NEEDS ATTENTION"
                    color: Theme.textDim
                    font.pixelSize: 10
                    font.weight: Font.Black
                    font.letterSpacing: 1.5
                }
                Repeater {
                    model: dash.riskItems
                    delegate: Rectangle {
                        id: risk
                        required property var modelData
                        required property int index
                        objectName: "dashboard.risk" + index
                        Layout.fillWidth: true
                        Layout.bottomMargin: -2
                        implicitHeight: riskRow.implicitHeight + 16
                        radius: 8
                        color: dashboard.tint(Theme.panelHi, 0.5)

                        RowLayout {
                            id: riskRow
                            anchors.left: parent.left
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            anchors.leftMargin: 10
                            anchors.rightMargin: 10
                            spacing: 10

                            Item {
                                Layout.preferredWidth: 20
                                Layout.preferredHeight: 14
                                SymbolIcon {
                                    anchors.centerIn: parent
                                    width: 13
                                    height: 13
                                    name: risk.modelData.icon
                                    color: Theme.warn
                                }
                            }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 1
                                Row {
                                    spacing: 6
                                    Text {
                                        objectName: risk.objectName + ".title"
                                        anchors.verticalCenter: parent.verticalCenter
                                        text: risk.modelData.title
                                        color: Theme.text
                                        font.pixelSize: 12
                                        font.bold: true
                                    }
                                    Rectangle {
                                        visible: risk.modelData.countText !== ""
                                        anchors.verticalCenter: parent.verticalCenter
                                        implicitWidth: countLabel.implicitWidth + 10
                                        implicitHeight: countLabel.implicitHeight + 2
                                        radius: height / 2
                                        color: dashboard.tint(Theme.warn, 0.2)
                                        Text {
                                            id: countLabel
                                            objectName: risk.objectName + ".count"
                                            anchors.centerIn: parent
                                            text: risk.modelData.countText
                                            color: Theme.warn
                                            font.pixelSize: 10
                                            font.weight: Font.Black
                                            font.family: "monospace"
                                        }
                                    }
                                }
                                Text {
                                    objectName: risk.objectName + ".detail"
                                    Layout.fillWidth: true
                                    text: risk.modelData.detail
                                    color: Theme.textDim
                                    font.pixelSize: 10
                                    elide: Text.ElideRight
                                    maximumLineCount: 1
                                }
                            }
                            AbstractButton {
                                id: action
                                objectName: risk.objectName + ".action"
                                text: risk.modelData.actionTitle
                                enabled: !risk.modelData.disabled
                                implicitWidth: actionLabel.implicitWidth + 24
                                implicitHeight: 26
                                opacity: enabled ? (pressed ? 0.7 : 1) : 0.6
                                onClicked: {
                                    const section = dash.runRisk(risk.modelData.action)
                                    if (section !== "")
                                        dashboard.navigate(section)
                                }
                                background: Rectangle {
                                    radius: 6
                                    color: action.enabled ? dashboard.tint(Theme.accent, 0.16)
                                                          : dashboard.tint(Theme.panelHi, 0.5)
                                }
                                contentItem: Text {
                                    id: actionLabel
                                    text: action.text
                                    color: action.enabled ? Theme.accent : Theme.textDim
                                    font.pixelSize: 11
                                    font.bold: true
                                    horizontalAlignment: Text.AlignHCenter
                                    verticalAlignment: Text.AlignVCenter
                                }
                            }
                        }
                    }
                }
                Rectangle {
                    objectName: "dashboard.allClear"
                    visible: dash.riskItems.length === 0
                    Layout.fillWidth: true
                    implicitHeight: clearRow.implicitHeight + 20
                    radius: 8
                    color: dashboard.tint(Theme.good, 0.12)
                    Row {
                        id: clearRow
                        anchors.left: parent.left
                        anchors.verticalCenter: parent.verticalCenter
                        anchors.leftMargin: 10
                        spacing: 8
                        SymbolIcon {
                            anchors.verticalCenter: parent.verticalCenter
                            width: 14
                            height: 14
                            name: "checkmark.seal.fill"
                            color: Theme.good
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: "All clear — nothing's waiting on prep."
                            color: Theme.text
                            font.pixelSize: 12
                            font.weight: Font.DemiBold
                        }
                    }
                }
            }

            // ---- utility row ----
            Row {
                visible: !dash.showsEmptyState
                spacing: 8
                Repeater {
                    model: [
                        { name: "importFolders", title: "Import folders…", icon: "folder.badge.plus" },
                        { name: "rescan", title: "Rescan library", icon: "arrow.clockwise" }
                    ]
                    delegate: PlainButton {
                        required property var modelData
                        objectName: "dashboard." + modelData.name
                        implicitHeight: 26
                        text: modelData.title
                        symbol: modelData.icon
                        weight: Font.DemiBold
                        tint: Theme.textDim
                        fill: Theme.panelHi
                        fillRadius: 6
                        padX: 10
                        onClicked: {
                            if (modelData.name === "importFolders") {
                                dashboard.navigate("importer")
                            } else {
                                dashboard.model.refreshStats()
                                dashboard.model.refreshDuplicates()
                            }
                        }
                    }
                }
            }

            // ---- enrichment box ----
            Rectangle {
                objectName: "dashboard.enrich"
                Layout.fillWidth: true
                implicitHeight: enrichColumn.implicitHeight + 20
                radius: 8
                color: dashboard.tint(Theme.panelHi, 0.6)

                ColumnLayout {
                    id: enrichColumn
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: parent.top
                    anchors.margins: 10
                    spacing: 8

                    Row {
                        spacing: 6
                        Rectangle {
                            objectName: "dashboard.keyDot"
                            anchors.verticalCenter: parent.verticalCenter
                            width: 7
                            height: 7
                            radius: 3.5
                            color: Theme[dash.keyDotRole]
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: "AcoustID API Key"
                            color: Theme.text
                            font.pixelSize: 11
                            font.bold: true
                        }
                        Text {
                            objectName: "dashboard.keySource"
                            visible: dash.keySourceNote !== ""
                            anchors.verticalCenter: parent.verticalCenter
                            text: dash.keySourceNote
                            color: Theme.textDim
                            font.pixelSize: 10
                        }
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8
                        TextField {
                            id: keyField
                            objectName: "dashboard.keyField"
                            Layout.fillWidth: true
                            // The key is a secret: never shown, never logged,
                            // and the view tool prints only the placeholder.
                            echoMode: TextInput.Password
                            inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
                            placeholderText: dash.keyPlaceholder
                            placeholderTextColor: Theme.textDim
                            color: Theme.text
                            font.pixelSize: 11
                            font.family: "monospace"
                            padding: 6
                            background: Rectangle {
                                radius: 6
                                color: Theme.panelHi
                                border.width: keyField.activeFocus ? 1 : 0
                                border.color: Theme.accent
                            }
                        }
                        PlainButton {
                            objectName: "dashboard.saveKey"
                            text: "Save"
                            weight: Font.Bold
                            tint: Theme.accent
                            enabled: dash.canSaveKey(keyField.text)
                            onClicked: {
                                dashboard.model.saveAcoustidKey(keyField.text)
                                keyField.clear()
                            }
                        }
                    }
                    Text {
                        objectName: "dashboard.keyExplanation"
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        text: dash.keyExplanation
                        color: Theme.textDim
                        font.pixelSize: 10
                    }
                }
            }

            Item { Layout.preferredHeight: 12 }
        }
    }
}
