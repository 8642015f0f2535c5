import QtQuick
import QtQuick.Controls
import TorvexDJ.Shell

// One menu of the menu bar, its items read from the menu table. The items
// present only with four decks are added while "ui.showFourDecks" is true
// and removed when it turns false.
Menu {
    id: menu
    property string name
    property var commands

    objectName: "menu." + name
    title: name
    width: 320

    readonly property var fourDeckEntries: Menus.entries(name, true)
    readonly property bool groupHasSeparator: fourDeckEntries.length > 0 && fourDeckEntries[0].kind === "separator"
    readonly property var groupItems: fourDeckEntries.filter(e => e.kind !== "separator")
    readonly property bool groupShown: commands !== null && commands !== undefined && commands.showFourDecks
    // The items before the group.
    property int fixedCount: 0

    Component {
        id: itemComponent
        ShellMenuItem {}
    }
    Component {
        id: separatorComponent
        MenuSeparator {}
    }
    Component {
        id: pickerComponent
        PickerMenu {}
    }

    // The items are made inside the menu's own list (an item, so they have
    // a place in the scene from the start) and live exactly as long as it;
    // the submenus, which are no items, are the menu's children.
    Component.onCompleted: {
        const list = Menus.entries(name, false)
        for (let i = 0; i < list.length; ++i) {
            const e = list[i]
            if (e.kind === "separator")
                menu.addItem(separatorComponent.createObject(menu.contentItem, { objectName: "separator" }))
            else if (e.kind === "picker")
                menu.addMenu(pickerComponent.createObject(menu, { entry: e, commands: menu.commands }))
            else
                menu.addItem(itemComponent.createObject(menu.contentItem, { entry: e, commands: menu.commands }))
        }
        fixedCount = menu.count
    }

    // The group's separator, then its items (an index past the end appends).
    Instantiator {
        model: menu.groupShown && menu.groupHasSeparator ? [menu.fourDeckEntries[0]] : []
        delegate: MenuSeparator {
            objectName: "separator"
        }
        onObjectAdded: (index, object) => menu.insertItem(menu.fixedCount, object)
        onObjectRemoved: (index, object) => menu.removeItem(object)
    }
    Instantiator {
        id: groupItems
        // In the delegate "menu" is the item's own MenuItem.menu, not this
        // menu: the commands reach it from here.
        readonly property var commands: menu.commands
        model: menu.groupShown ? menu.groupItems : []
        delegate: ShellMenuItem {
            entry: modelData
            commands: groupItems.commands
        }
        onObjectAdded: (index, object) => menu.insertItem(menu.fixedCount + (menu.groupHasSeparator ? 1 : 0) + index,
                                                          object)
        onObjectRemoved: (index, object) => menu.removeItem(object)
    }
}
