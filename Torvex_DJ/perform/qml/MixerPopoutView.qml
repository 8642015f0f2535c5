import QtQuick
import QtQuick.Controls
import TorvexDJ.Shell
import TorvexDJ.Perform

// The mixer and its effect rack in the window "panel.mixer".
PopoutChrome {
    id: view
    objectName: "mixerPopout"
    flag: "mixerOpen"
    windowId: "panel.mixer"
    title: "Mixer + FX"
    minimumWidth: 380
    minimumHeight: 520

    Flickable {
        anchors.fill: parent
        anchors.margins: view.inset
        contentHeight: mixer.implicitHeight
        clip: true
        MixerView {
            id: mixer
            width: parent.width
        }
    }
}
