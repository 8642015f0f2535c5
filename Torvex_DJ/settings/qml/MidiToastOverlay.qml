import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TorvexDJ.Shell
import TorvexDJ.Settings

// The controller notices over the main window's content: one card per toast
// of the process's MidiToasts, oldest at the top, each coming in from and
// going out to the bottom edge while it fades. Shown, it starts the toasts'
// poll (once for the process). It takes no mouse input.
Item {
    id: overlay
    objectName: "midiToasts"

    implicitWidth: 640
    implicitHeight: list.contentHeight
    enabled: false

    Component.onCompleted: if (visible) MidiToasts.start()
    onVisibleChanged: if (visible) MidiToasts.start()

    ListView {
        id: list
        anchors.fill: parent
        interactive: false
        spacing: 6
        model: MidiToasts

        add: Transition {
            NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 200; easing.type: Easing.InOutQuad }
            NumberAnimation { property: "y"; from: list.height + 20; duration: 200; easing.type: Easing.InOutQuad }
        }
        remove: Transition {
            NumberAnimation { property: "opacity"; to: 0; duration: 200; easing.type: Easing.InOutQuad }
            NumberAnimation { property: "y"; to: list.height + 20; duration: 200; easing.type: Easing.InOutQuad }
        }
        displaced: Transition {
            NumberAnimation { property: "y"; duration: 200; easing.type: Easing.InOutQuad }
        }

        delegate: Item {
            id: row
            required property int index
            required property string icon
            required property string text
            required property string detail
            required property bool hasDetail
            required property bool warn

            width: ListView.view.width
            height: card.height

            // The card's shadow: black at 0.35, about 8 px soft, 2 px down.
            Repeater {
                model: 4
                Rectangle {
                    required property int index
                    x: card.x - index
                    y: card.y + 2 - index
                    width: card.width + 2 * index
                    height: card.height + 2 * index
                    radius: card.radius + index
                    color: Qt.rgba(0, 0, 0, 0.35 / (index + 2))
                }
            }
            Rectangle {
                id: card
                anchors.horizontalCenter: parent.horizontalCenter
                width: content.implicitWidth + 28
                height: content.implicitHeight + 16
                radius: 9
                color: Theme.panel
                border.width: 1
                border.color: Theme.stroke

                RowLayout {
                    id: content
                    x: 14
                    y: 8
                    spacing: 8
                    SymbolIcon {
                        objectName: "midiToast.row" + row.index + ".icon"
                        Layout.preferredWidth: 12
                        Layout.preferredHeight: 12
                        Layout.alignment: Qt.AlignVCenter
                        name: row.icon
                        color: row.warn ? Theme.warn : Theme.accent
                    }
                    ColumnLayout {
                        spacing: 1
                        Label {
                            objectName: "midiToast.row" + row.index + ".text"
                            text: row.text
                            color: Theme.text
                            font.pixelSize: 12
                            font.weight: Font.DemiBold
                        }
                        Label {
                            objectName: "midiToast.row" + row.index + ".detail"
                            visible: row.hasDetail
                            Layout.maximumWidth: 520
                            text: row.detail
                            color: Theme.textDim
                            font.pixelSize: 10
                            wrapMode: Text.WordWrap
                            maximumLineCount: 2
                            elide: Text.ElideRight
                        }
                    }
                }
            }
        }
    }
}
