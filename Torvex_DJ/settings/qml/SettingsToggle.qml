import QtQuick
import QtQuick.Controls
import TorvexDJ.Shell
import TorvexDJ.Settings

// An on/off switch of the settings window with its title in the palette's
// text colour (dimmed while disabled).
Switch {
    id: toggle
    contentItem: Label {
        leftPadding: toggle.indicator.width + toggle.spacing
        verticalAlignment: Text.AlignVCenter
        text: toggle.text
        color: toggle.enabled ? Theme.text : Theme.textDim
        font.pixelSize: 12
    }
}
