import QtQuick
import TorvexDJ.Shell
import TorvexDJ.Settings

// MIDI notifications come later; the overlay holds nothing yet.
Item {
    objectName: "midiToasts"
    implicitWidth: 0
    implicitHeight: 0
}
