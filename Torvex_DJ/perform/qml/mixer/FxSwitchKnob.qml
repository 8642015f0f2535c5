import QtQuick
import TorvexDJ.Shell
import TorvexDJ.Perform

// The second row's units: a switch over one knob.
Column {
    id: unit
    // objectName of the switch; the unit is name + ".unit".
    property string name
    property string title
    property bool on: false
    property string knobLabel
    property real position: 0
    property real defaultPosition: 0.5
    property color tint: Theme.accentB
    property var display: null
    property string editingKey

    signal switched()
    signal moved(real position)

    objectName: name + ".unit"
    spacing: 4

    FxToggle {
        objectName: unit.name
        anchors.horizontalCenter: parent.horizontalCenter
        text: unit.title
        on: unit.on
        onClicked: unit.switched()
    }
    Knob {
        objectName: unit.editingKey
        anchors.horizontalCenter: parent.horizontalCenter
        label: unit.knobLabel
        value: unit.position
        defaultValue: unit.defaultPosition
        bipolar: false
        tint: unit.tint
        size: 28
        display: unit.display
        onMoved: (v) => unit.moved(v)
        onEditingChanged: (editing) => Perform.setMixerEditing(unit.editingKey, editing)
    }
}
