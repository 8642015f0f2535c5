import QtQuick
import QtQuick.Layouts

// The button row of a modal question. Return or Enter answers with the
// button that holds the focus, or with `defaultButton` while none does: Qt
// Quick's buttons take only Space, so without this Return did nothing. A
// button that is off answers nothing.
RowLayout {
    id: row
    property Item defaultButton: null

    function answer() {
        let chosen = row.defaultButton
        for (let i = 0; i < row.children.length; ++i) {
            const child = row.children[i]
            // A button of any style: the styles' Button types are not
            // instances of the AbstractButton this file sees.
            if (child.activeFocus && typeof child.clicked === "function")
                chosen = child
        }
        if (chosen !== null && chosen.enabled && chosen.visible)
            chosen.clicked()
    }

    Keys.onReturnPressed: row.answer()
    Keys.onEnterPressed: row.answer()
}
