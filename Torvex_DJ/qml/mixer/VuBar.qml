import QtQuick
import Torvex
import TorvexDJ

// The level meter in the theme's colours: upright when taller than wide.
VuBarItem {
    track: Theme.bg
    warn: Theme.warn
    red: Mixer.standardRed
}
