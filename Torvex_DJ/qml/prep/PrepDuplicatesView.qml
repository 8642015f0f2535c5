import QtQuick
import Torvex
import TorvexDJ

// Its own view comes next; a plain box labelled with its name.
PanelBox {
    name: "PrepDuplicatesView"
    property PrepModel model: null
}
