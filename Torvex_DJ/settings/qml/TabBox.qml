import QtQuick
import QtQuick.Layouts
import TorvexDJ.Shell
import TorvexDJ.Settings

// A settings tab whose view comes later: a labelled box.
Item {
    id: box
    property string name
    implicitWidth: 620
    implicitHeight: 160
    PanelBox {
        objectName: "settings.box"
        anchors.fill: parent
        anchors.margins: 16
        name: box.name
    }
}
