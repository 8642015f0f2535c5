import QtQuick
import QtQuick.Controls
import TorvexDJ.Shell
import TorvexDJ.Library

// The library in the window "panel.library", free to grow with the window.
PopoutChrome {
    id: view
    objectName: "libraryPopout"
    flag: "libraryOpen"
    windowId: "panel.library"
    title: "Library"
    minimumWidth: 720
    minimumHeight: 480

    LibraryView {
        anchors.fill: parent
        anchors.margins: view.inset
    }
}
