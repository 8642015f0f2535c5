import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TorvexDJ.Shell
import TorvexDJ.Settings

// The palette of every window and the platters' look and feel; each choice
// is a preference, written at once.
Item {
    id: tab
    readonly property int rev: Prefs.revision
    readonly property string themeId: rev >= 0 ? Prefs.stringValue("ui.theme", "quillon") : "quillon"
    readonly property bool showPlatters: rev >= 0 && Prefs.boolValue("ui.showPlatters", true)
    readonly property bool platterArtwork: rev >= 0 && Prefs.boolValue("ui.platterArtwork", true)
    readonly property string platterFeel: rev >= 0 ? Prefs.stringValue("scratch.platterFeel", "tight") : "tight"
    readonly property bool needleNoise: rev >= 0 && Prefs.boolValue("scratch.needleNoise", false)

    implicitWidth: 620
    implicitHeight: column.implicitHeight + 32

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 16
        spacing: 10

        SettingsSection {
            title: "Appearance"
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Repeater {
                    model: Theme.palettes
                    ThemePaletteRow {
                        required property var modelData
                        objectName: "ui.palette." + modelData.id
                        palette: modelData
                        selected: modelData.id === tab.themeId
                        onClicked: Prefs.setValue("ui.theme", modelData.id)
                    }
                }
            }
            NoteLabel {
                text: "Themes apply instantly, everywhere \u2014 platter and artwork toggles stay below under Decks."
            }
        }

        SettingsSection {
            title: "Decks"
            SettingsToggle {
                objectName: "ui.showPlatters"
                text: "Show spinning platters"
                checked: tab.showPlatters
                onToggled: Prefs.setValue("ui.showPlatters", checked)
            }
            SettingsToggle {
                objectName: "ui.platterArtwork"
                Layout.leftMargin: 18
                text: "Show album artwork on platters"
                enabled: tab.showPlatters
                checked: tab.platterArtwork
                onToggled: Prefs.setValue("ui.platterArtwork", checked)
            }
            NoteLabel {
                text: "Platter visibility also lives in View \u25b8 Show Platters."
            }
        }

        SettingsSection {
            title: "Scratch platter"
            SettingsPicker {
                name: "ui.feel"
                title: "Feel"
                options: [
                    { text: "Tight", value: "tight" },
                    { text: "Loose", value: "loose" },
                    { text: "Motorized", value: "motorized" }
                ]
                selection: tab.platterFeel
                onPicked: (value) => Prefs.setValue("scratch.platterFeel", value)
            }
            SettingsToggle {
                objectName: "ui.needleNoise"
                text: "Needle / friction noise while touching"
                checked: tab.needleNoise
                onToggled: Prefs.setValue("scratch.needleNoise", checked)
            }
            NoteLabel {
                text: "Feel changes the engine's inertia, touch friction, and release motor pull. Scratch pads remain engine-quantized."
            }
        }
    }
}
