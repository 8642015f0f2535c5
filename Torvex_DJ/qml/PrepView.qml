import QtQuick
import Torvex
import TorvexDJ

// Its own view comes later; a plain box labelled with its name.
PanelBox {
    objectName: "prep"
    name: "PrepView"
    // The content view's preparation model.
    property PrepModel prep: null
}
