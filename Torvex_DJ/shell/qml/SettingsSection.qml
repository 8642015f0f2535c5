import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TorvexDJ.Shell

// A titled card of the settings window: the title in capitals over the
// caller's controls, on the panel look.
Rectangle {
    id: section
    property string title
    default property alias content: body.data

    Layout.fillWidth: true
    implicitWidth: column.implicitWidth + 24
    implicitHeight: column.implicitHeight + 24
    color: Theme.panel
    radius: 10
    border.width: 1
    border.color: Theme.stroke

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 12
        spacing: 8
        Label {
            objectName: section.objectName === "" ? "" : section.objectName + ".title"
            text: section.title.toUpperCase()
            color: Theme.textDim
            font.pixelSize: 10
            font.bold: true
        }
        ColumnLayout {
            id: body
            Layout.fillWidth: true
            spacing: 6
        }
    }
}
