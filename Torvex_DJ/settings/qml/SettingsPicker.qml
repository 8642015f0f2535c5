import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TorvexDJ.Shell
import TorvexDJ.Settings

// A titled picker of the settings window. options: [{text, value}]; the
// shown option is the one whose value equals `selection`. It acts only when
// the user picks (activated), never when a model change moves it.
RowLayout {
    id: picker
    property string title
    // The picker's objectName (the row itself has none).
    property string name
    property var options: []
    property var selection: null
    property alias box: combo
    signal picked(var value)

    Layout.fillWidth: true
    spacing: 8
    Label {
        text: picker.title
        color: Theme.text
        font.pixelSize: 12
        Layout.preferredWidth: 130
    }
    ComboBox {
        id: combo
        objectName: picker.name
        Layout.fillWidth: true
        textRole: "text"
        model: picker.options
        currentIndex: {
            for (let i = 0; i < picker.options.length; ++i) {
                const v = picker.options[i].value
                if ((v === null || v === undefined) ? (picker.selection === null || picker.selection === undefined)
                                                     : v === picker.selection)
                    return i
            }
            return -1
        }
        onActivated: (index) => picker.picked(picker.options[index].value)
    }
}
