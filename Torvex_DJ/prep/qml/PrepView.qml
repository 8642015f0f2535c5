import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TorvexDJ.Shell
import TorvexDJ.Prep

// The preparation workspace: a sidebar of five sections and, beside it, the
// job panel, the error bar and the selected section's screen. It holds only
// the selected section; everything shown comes from the shared model, whose
// visibility it drives (appearing starts the workspace's work and
// re-attaches a running job's poll; disappearing stops the poll).
Item {
    id: view
    objectName: "prep"
    // The content view's preparation model.
    property PrepModel model: null
    // The selected section's case name; the workspace opens on the dashboard.
    property string section: "dashboard"

    // The sections in sidebar order: case name, title, symbol.
    readonly property var sections: [
        { name: "dashboard", title: "Dashboard", icon: "gauge.medium" },
        { name: "importer", title: "Import", icon: "square.and.arrow.down" },
        { name: "duplicates", title: "Duplicates", icon: "doc.on.doc" },
        { name: "playlists", title: "Playlists", icon: "music.note.list" },
        { name: "crates", title: "Crates", icon: "shippingbox" }
    ]

    implicitWidth: 1100
    implicitHeight: 700

    Component.onCompleted: if (model) model.appeared()
    Component.onDestruction: if (model) model.disappeared()

    // The refresh of a chosen section; it runs on every choice, also of the
    // selected one, so pressing that row again reloads it.
    function sectionSelected(name) {
        if (!model)
            return
        switch (name) {
        case "dashboard":
            model.refreshStats()
            model.refreshKeyStatus()
            break
        case "importer":
            model.reloadFolders()
            break
        case "duplicates":
            if (!model.duplicatesLoaded)
                model.refreshDuplicates()
            break
        case "playlists":
            model.refreshPlaylists()
            break
        case "crates":
            model.refreshCrates()
            model.refreshTags()
            break
        }
    }

    // What a sidebar click and the dashboard's navigation both do. Any other
    // text names no section and changes nothing.
    function choose(name) {
        if (!sections.some(s => s.name === name))
            return
        section = name
        sectionSelected(name)
    }

    RowLayout {
        anchors.fill: parent
        spacing: 10

        Rectangle {
            objectName: "prep.sidebar"
            Layout.preferredWidth: 168
            Layout.fillHeight: true
            radius: 10
            color: Theme.panel
            border.width: 1
            border.color: Theme.stroke

            Column {
                anchors.fill: parent
                anchors.margins: 8
                spacing: 4

                Repeater {
                    model: view.sections
                    delegate: AbstractButton {
                        id: row
                        required property var modelData
                        readonly property bool selected: view.section === modelData.name
                        objectName: "prep.section." + modelData.name
                        text: modelData.title
                        width: parent.width
                        implicitHeight: label.implicitHeight + 14
                        hoverEnabled: true
                        onClicked: view.choose(modelData.name)

                        background: Rectangle {
                            radius: 7
                            color: row.selected ? Theme.panelHi
                                                : row.hovered ? Qt.rgba(Theme.panelHi.r, Theme.panelHi.g,
                                                                        Theme.panelHi.b, 0.4)
                                                              : "transparent"
                        }
                        contentItem: Item {
                            RowLayout {
                                id: label
                                anchors.fill: parent
                                anchors.leftMargin: 10
                                anchors.rightMargin: 10
                                spacing: 8
                                Item {
                                    Layout.preferredWidth: 16
                                    Layout.preferredHeight: 14
                                    SymbolIcon {
                                        anchors.centerIn: parent
                                        width: 14
                                        height: 14
                                        name: row.modelData.icon
                                        color: row.selected ? Theme.accent : Theme.textDim
                                    }
                                }
                                Text {
                                    objectName: row.objectName + ".title"
                                    text: row.modelData.title
                                    color: row.selected ? Theme.accent : Theme.textDim
                                    font.pixelSize: 12
                                    font.bold: row.selected
                                    Layout.fillWidth: true
                                }
                            }
                        }
                    }
                }
            }
        }

        // The main column: the job panel and the error bar when present,
        // then the section's screen in the rest. A positioner rather than a
        // layout holds the first two, because they come and go and a Column
        // places a child the moment it turns visible.
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            Column {
                id: topRows
                width: parent.width
                spacing: 10

                PrepJobPanel {
                    id: jobPanel
                    objectName: "prep.jobPanel"
                    width: parent.width
                    model: view.model
                    visible: view.model !== null
                             && (view.model.activeJob !== null || view.model.lastFinishedJob !== null)
                }

                Rectangle {
                    id: errorBar
                    objectName: "prep.errorBar"
                    width: parent.width
                    visible: view.model !== null && view.model.lastError !== null
                    implicitHeight: errorRow.implicitHeight + 20
                    radius: 10
                    color: Qt.rgba(Theme.warn.r, Theme.warn.g, Theme.warn.b, 0.12)
                    border.width: 1
                    border.color: Theme.stroke

                    RowLayout {
                        id: errorRow
                        anchors.fill: parent
                        anchors.margins: 10
                        spacing: 8
                        SymbolIcon {
                            Layout.preferredWidth: 14
                            Layout.preferredHeight: 14
                            name: "exclamationmark.triangle.fill"
                            color: Theme.warn
                        }
                        Text {
                            objectName: "prep.errorBar.text"
                            Layout.fillWidth: true
                            // Shown verbatim, never as markup.
                            textFormat: Text.PlainText
                            text: view.model !== null && view.model.lastError !== null ? view.model.lastError : ""
                            color: Theme.text
                            font.pixelSize: 11
                            wrapMode: Text.Wrap
                            maximumLineCount: 2
                            elide: Text.ElideRight
                        }
                        AbstractButton {
                            objectName: "prep.errorBar.dismiss"
                            implicitWidth: 18
                            implicitHeight: 18
                            hoverEnabled: true
                            opacity: pressed ? 0.6 : 1
                            onClicked: view.model.dismissError()
                            contentItem: SymbolIcon {
                                name: "xmark.circle.fill"
                                color: Theme.textDim
                            }
                            background: Item {}
                        }
                    }
                }
            }

            Loader {
                id: screen
                objectName: "prep.screen"
                anchors.top: topRows.bottom
                anchors.topMargin: topRows.height > 0 ? 10 : 0
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                sourceComponent: view.section === "importer" ? importScreen
                               : view.section === "duplicates" ? duplicatesScreen
                               : view.section === "playlists" ? playlistsScreen
                               : view.section === "crates" ? cratesScreen
                               : dashboardScreen
            }
        }
    }

    Component {
        id: dashboardScreen
        PrepDashboardView {
            model: view.model
            onNavigate: (name) => view.choose(name)
        }
    }
    Component {
        id: importScreen
        PrepImportView { model: view.model }
    }
    Component {
        id: duplicatesScreen
        PrepDuplicatesView { model: view.model }
    }
    Component {
        id: playlistsScreen
        PrepPlaylistsView { model: view.model }
    }
    Component {
        id: cratesScreen
        PrepCratesView { model: view.model }
    }
}
