import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TorvexDJ.Shell

// A titled one-line field of the voice tab, in small monospaced type. It
// reports each edit; the caller stores it.
RowLayout {
    id: field
    property string title
    property string name
    property string prompt
    property string value
    signal edited(string text)

    Layout.fillWidth: true
    spacing: 8
    Label {
        text: field.title
        color: Theme.text
        font.pixelSize: 12
        Layout.preferredWidth: 70
    }
    TextField {
        objectName: field.name
        Layout.fillWidth: true
        placeholderText: field.prompt
        text: field.value
        onTextEdited: field.edited(text)
        font.family: "DejaVu Sans Mono"
        font.pixelSize: 11
    }
}
