import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TorvexDJ.Shell

// The frame of every pop-out window: a title bar with the window's title and
// a close button, a hairline, and the hosted panel under it, all on the
// palette's background.
//
// The panel's flag in Popouts (`flag`, e.g. "mixerOpen") is true while the
// chrome is shown, whoever opened the window, and false once it is gone,
// however the window was closed. The close button clears the flag first and
// then dismisses the window `windowId`. A theme change recolours in place,
// so the flag of an open window stays true.
Rectangle {
    id: chrome
    property string title
    property string flag
    property string windowId
    // The hosted panel's inset from the chrome's edges.
    property real inset: 10
    // The smallest size of the whole chrome, title bar included.
    property real minimumWidth: 0
    property real minimumHeight: 0
    default property alias content: holder.data

    function setOpen(open) {
        if (flag !== "")
            Popouts[flag] = open
    }
    function closeWindow() {
        setOpen(false)
        Windows.dismiss(windowId)
    }
    Component.onCompleted: setOpen(true)
    Component.onDestruction: setOpen(false)

    color: Theme.bg
    implicitWidth: minimumWidth
    implicitHeight: minimumHeight

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 14
            Layout.rightMargin: 14
            Layout.topMargin: 10
            Layout.bottomMargin: 10

            Label {
                objectName: "popout.title"
                text: chrome.title
                color: Theme.text
                font.pixelSize: 14
                font.weight: Font.Black
            }
            Item {
                Layout.fillWidth: true
            }
            AbstractButton {
                objectName: "popout.close"
                implicitWidth: 18
                implicitHeight: 18
                hoverEnabled: true
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: "Close window (returns to main layout)"
                contentItem: SymbolIcon {
                    name: "xmark.circle.fill"
                    color: Theme.textDim
                }
                onClicked: chrome.closeWindow()
            }
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Theme.stroke
        }
        Item {
            id: holder
            objectName: "popout.content"
            Layout.fillWidth: true
            Layout.fillHeight: true
        }
    }
}
