import QtQuick
import QtQuick.Controls
import TorvexDJ.Shell

// A picker of the menu table: a submenu of mutually exclusive choices (one
// exclusive ActionGroup) with the checkmark on the current value. The theme
// picker lists the palettes in their order.
Menu {
    id: picker
    property var entry
    property var commands

    objectName: entry ? "picker." + entry.title : ""
    title: entry ? entry.title : ""
    readonly property var choices: !entry ? [] : entry.command === "theme"
                                            ? Theme.palettes.map(p => ({ title: p.name, value: p.id }))
                                            : entry.choices

    ActionGroup {
        id: group
        exclusive: true
    }

    Instantiator {
        model: picker.choices
        delegate: MenuItem {
            id: choiceItem
            readonly property string value: modelData.value
            objectName: "choice." + modelData.value
            action: Action {
                id: choiceAction
                text: modelData.title
                checkable: true
                checked: picker.commands.currentChoice(picker.entry) === modelData.value
                ActionGroup.group: group
                onTriggered: {
                    picker.commands.choose(picker.entry, choiceItem.value)
                    choiceAction.checked = Qt.binding(() => picker.commands.currentChoice(picker.entry) === choiceItem.value)
                }
            }
        }
        onObjectAdded: (index, object) => picker.insertItem(index, object)
        onObjectRemoved: (index, object) => picker.removeItem(object)
    }
}
