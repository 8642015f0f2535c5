import QtQuick
import QtQuick.Controls
import TorvexDJ.Shell
import TorvexDJ.Prep

// The "Export…" menu of the playlist and crate details: one entry per
// export format, in menu order; choosing one exports `tracks` (one of the
// preparation model's track lists) under `name`. The destination comes from
// `savePanel` (tests put their own object with ask(title, proposedName,
// done) there); a failure arrives as error(message), the complete line for
// the error bar. The menu shows no progress or result of its own.
Item {
    id: exportMenu
    property var tracks: null
    property string name
    // Takes failures that arrive after the menu is gone (a background export
    // outlives it); optional.
    property PrepModel model: null
    property var savePanel: defaultPanel
    readonly property int trackCount: tracks !== null && tracks !== undefined ? tracks.count : 0
    // The menu's tooltip.
    readonly property string help: runner.helpText(trackCount)
    signal error(string message)

    implicitWidth: button.implicitWidth
    implicitHeight: button.implicitHeight

    PrepExportRunner {
        id: runner
        model: exportMenu.model
        onError: message => exportMenu.error(message)
        onPanelRequested: (title, proposedName) => {
            exportMenu.savePanel.ask(title, proposedName, url => runner.answer(url))
        }
    }
    PrepSavePanel {
        id: defaultPanel
        folder: runner.startFolder
    }

    // On the menu rather than the button: a disabled button takes no hover,
    // and the empty menu has a tooltip too.
    HoverHandler {
        id: hover
    }
    ToolTip.visible: hover.hovered && !formatMenu.visible
    ToolTip.delay: 600
    ToolTip.text: exportMenu.help

    AbstractButton {
        id: button
        objectName: "export.button"
        anchors.fill: parent
        enabled: exportMenu.trackCount > 0
        implicitWidth: label.implicitWidth + 8
        implicitHeight: Math.max(label.implicitHeight, 20)
        // Right-aligned under the label: the menu sits at the header's trailing end.
        onClicked: formatMenu.popup(button, button.width - formatMenu.width, button.height)
        background: Item {}
        contentItem: Item {
            Row {
                id: label
                anchors.centerIn: parent
                spacing: 5
                SymbolIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 11
                    height: 11
                    name: "square.and.arrow.up"
                    color: button.enabled ? Theme.accent : Theme.textDim
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Export\u2026"
                    color: button.enabled ? Theme.accent : Theme.textDim
                    font.pixelSize: 11
                    font.bold: true
                }
            }
        }
    }

    component FormatItem: MenuItem {
        required property int format
        objectName: "export." + runner.formatNames[format]
        text: runner.formatTitles[format]
        onTriggered: runner.start(format, exportMenu.tracks, exportMenu.name)
    }

    Menu {
        id: formatMenu
        objectName: "export.menu"
        FormatItem {
            format: 0
        }
        FormatItem {
            format: 1
        }
        FormatItem {
            format: 2
        }
        FormatItem {
            format: 3
        }
        FormatItem {
            format: 4
        }
    }
}
