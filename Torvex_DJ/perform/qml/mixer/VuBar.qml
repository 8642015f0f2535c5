import QtQuick
import TorvexDJ.Shell
import TorvexDJ.Perform

// The level meter in the theme's colours: upright when taller than wide.
VuBarItem {
    track: Theme.bg
    warn: Theme.warn
    red: Theme.standardRed
}
