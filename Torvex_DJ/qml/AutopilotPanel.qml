import QtQuick
import Torvex
import TorvexDJ

// Its own view comes later; a plain box labelled with its name.
PanelBox {
    objectName: "autopilot"
    name: "AutopilotPanel"
}
