import QtQuick
import QtQuick.Controls
import TorvexDJ.Shell

// A panel whose view comes later: a plain box labelled with its name.
Rectangle {
    id: box
    property string name
    property alias label: title
    default property alias content: column.data

    color: Theme.panel
    radius: 10
    border.width: 1
    border.color: Theme.stroke

    Column {
        id: column
        anchors.fill: parent
        anchors.margins: 10
        spacing: 4

        Label {
            id: title
            objectName: box.objectName === "" ? "" : box.objectName + ".name"
            text: box.name
            color: Theme.textDim
            font.pixelSize: 11
            font.bold: true
        }
    }
}
