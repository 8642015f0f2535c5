import QtQuick
import QtQuick.Controls
import TorvexDJ.Shell
import TorvexDJ.Perform

// The sampler's pads in the window "panel.sampler". The panel hides its own
// pop-out button here, since its flag is true.
PopoutChrome {
    id: view
    objectName: "samplerPopout"
    flag: "samplerOpen"
    windowId: "panel.sampler"
    title: "Sampler"
    minimumWidth: 420
    minimumHeight: 300

    Flickable {
        anchors.fill: parent
        anchors.margins: view.inset
        contentHeight: sampler.implicitHeight
        clip: true
        SamplerPanelView {
            id: sampler
            width: parent.width
        }
    }
}
