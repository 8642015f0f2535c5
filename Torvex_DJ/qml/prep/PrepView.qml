import QtQuick
import Torvex
import TorvexDJ

// The preparation workspace: its sections come next.
PanelBox {
    objectName: "prep"
    name: "PrepView"
    // The content view's preparation model.
    property PrepModel model: null
}
