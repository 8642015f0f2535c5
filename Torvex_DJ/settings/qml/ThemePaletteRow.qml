import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TorvexDJ.Shell
import TorvexDJ.Settings

// One palette of the interface tab: indicator and name in the palette in
// force, and a swatch strip in the row's own palette.
AbstractButton {
    id: row
    required property var palette
    property bool selected: false
    property string tooltip: "Switch to the " + palette.name + " theme"

    Layout.fillWidth: true
    leftPadding: 8
    rightPadding: 8
    topPadding: 4
    bottomPadding: 4
    hoverEnabled: true
    ToolTip.text: tooltip
    ToolTip.visible: hovered
    ToolTip.delay: 600

    background: Rectangle {
        radius: 7
        color: row.selected ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.14) : "transparent"
    }
    contentItem: RowLayout {
        id: content
        spacing: 10
        SymbolIcon {
            objectName: row.objectName + ".indicator"
            Layout.preferredWidth: 12
            Layout.preferredHeight: 12
            name: row.selected ? "circle.inset.filled" : "circle"
            color: row.selected ? Theme.accent : Theme.textDim
        }
        Label {
            objectName: row.objectName + ".name"
            text: row.palette.name
            color: Theme.text
            font.pixelSize: 12
            font.weight: row.selected ? Font.DemiBold : Font.Normal
        }
        Item { Layout.fillWidth: true }
        Rectangle {
            objectName: row.objectName + ".swatches"
            implicitWidth: dots.implicitWidth + 16
            implicitHeight: dots.implicitHeight + 10
            radius: 6
            color: row.palette.bg
            border.width: 1
            border.color: row.palette.stroke
            Row {
                id: dots
                anchors.centerIn: parent
                spacing: 5
                Repeater {
                    model: [row.palette.accent, row.palette.accentB, row.palette.good, row.palette.warn,
                            row.palette.panelHi]
                    Rectangle {
                        required property color modelData
                        width: 10
                        height: 10
                        radius: 5
                        color: modelData
                        border.width: 0.5
                        border.color: Qt.rgba(1, 1, 1, 0.18)
                    }
                }
            }
        }
    }
}
