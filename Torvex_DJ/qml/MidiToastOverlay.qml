import QtQuick

// MIDI notifications come later; the overlay holds nothing yet.
Item {
    objectName: "midiToasts"
    implicitWidth: 0
    implicitHeight: 0
}
