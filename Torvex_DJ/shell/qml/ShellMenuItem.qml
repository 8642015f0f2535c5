import QtQuick
import QtQuick.Controls
import TorvexDJ.Shell

// A menu item of the table: its title, and at the right the key that runs
// it. The key itself is an application-wide Shortcut (AppShortcuts): an
// item's own shortcut would make Qt see the key twice and run neither.
MenuItem {
    id: item
    property var entry
    property var commands
    readonly property string keys: entry ? entry.keys : ""

    objectName: entry ? "menuItem." + entry.title : ""
    text: entry ? entry.title : ""
    checkable: entry !== undefined && entry !== null && entry.kind === "toggle"
    checked: checkable && commands.isChecked(entry)

    onTriggered: {
        commands.run(entry)
        // The click flipped the checkmark itself; the model's value holds.
        if (checkable)
            checked = Qt.binding(() => item.checkable && item.commands.isChecked(item.entry))
    }

    contentItem: Item {
        readonly property real indicatorPadding: item.checkable && item.indicator ? item.indicator.width + item.spacing : 0
        implicitWidth: indicatorPadding + titleLabel.implicitWidth + (keysLabel.text !== "" ? keysLabel.implicitWidth + 24 : 0)
        implicitHeight: Math.max(titleLabel.implicitHeight, keysLabel.implicitHeight)

        Label {
            id: titleLabel
            anchors.left: parent.left
            anchors.leftMargin: parent.indicatorPadding
            anchors.verticalCenter: parent.verticalCenter
            text: item.text
            font: item.font
            color: item.highlighted ? item.palette.highlightedText : item.palette.windowText
        }
        Label {
            id: keysLabel
            objectName: item.objectName + ".keys"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: item.keys
            font: item.font
            opacity: 0.65
            color: item.highlighted ? item.palette.highlightedText : item.palette.windowText
        }
    }
}
