import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TorvexDJ.Shell
import TorvexDJ.Settings

// The settings window's 11-point line: a note, or with a symbol a status
// or a failure line.
RowLayout {
    id: note
    property string text
    property string symbol
    property color color: Theme.textDim
    property bool wrap: true

    Layout.fillWidth: true
    spacing: 5
    SymbolIcon {
        visible: note.symbol !== ""
        Layout.preferredWidth: 11
        Layout.preferredHeight: 11
        Layout.alignment: Qt.AlignTop
        Layout.topMargin: 1
        name: note.symbol === "" ? "info.circle" : note.symbol
        color: note.color
    }
    Label {
        objectName: note.objectName === "" ? "" : note.objectName + ".text"
        Layout.fillWidth: true
        text: note.text
        color: note.color
        font.pixelSize: 11
        wrapMode: note.wrap ? Text.WordWrap : Text.NoWrap
    }
}
