import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TorvexDJ.Shell
import TorvexDJ.Perform

// The deck's per-stem mixer: the STEMS switch, then a gain fader and a
// KILL button per stem. It keeps no state: it shows the deck's stem fields
// and changes them through the model.
Rectangle {
    id: strip
    property string side: "a"
    property var deck: ({})
    property color deckColor: Theme.accent
    readonly property string letter: side.toUpperCase()
    readonly property bool stemsEnabled: deck.stemsEnabled === true
    readonly property var labels: ["VOC", "DRM", "BAS", "OTH"]
    readonly property var names: ["vocals", "drums", "bass", "other"]

    implicitHeight: row.implicitHeight + 12
    radius: 8
    color: Qt.rgba(Theme.panelHi.r, Theme.panelHi.g, Theme.panelHi.b, 0.6)
    opacity: stemsEnabled ? 1.0 : 0.55

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        anchors.topMargin: 6
        anchors.bottomMargin: 6
        spacing: 10

        PillToggle {
            objectName: "deck" + strip.letter + ".stems"
            Layout.preferredWidth: 52
            text: "STEMS"
            tint: strip.deckColor
            on: strip.stemsEnabled
            ToolTip.visible: hovered
            ToolTip.text: "Enable per-stem mixing on this deck"
            onClicked: Perform.setStemsEnabled(strip.side, !strip.stemsEnabled)
        }

        Repeater {
            model: 4
            delegate: ColumnLayout {
                id: stem
                required property int index
                readonly property bool killed: strip.deck.stemKills ? strip.deck.stemKills[index] === true : false
                readonly property real gain: strip.deck.stemGains ? strip.deck.stemGains[index] : 1.0
                readonly property color stemColor: killed ? Theme.textDim : strip.deckColor
                Layout.fillWidth: true
                Layout.preferredWidth: 10
                spacing: 3

                Label {
                    objectName: "deck" + strip.letter + ".stem" + stem.index + ".label"
                    Layout.alignment: Qt.AlignHCenter
                    text: strip.labels[stem.index]
                    color: stem.stemColor
                    font.pixelSize: 8
                    font.weight: Font.Black
                }
                Slider {
                    id: fader
                    objectName: "deck" + strip.letter + ".stem" + stem.index + ".gain"
                    Layout.alignment: Qt.AlignHCenter
                    Layout.preferredWidth: 24
                    Layout.preferredHeight: 52
                    orientation: Qt.Vertical
                    from: 0
                    to: 1
                    value: stem.gain
                    palette.highlight: stem.stemColor
                    palette.dark: stem.stemColor
                    onMoved: {
                        if (Math.abs(value - stem.gain) > 0.0005)
                            Perform.setStemGain(strip.side, stem.index, value)
                    }
                    onPressedChanged: Perform.setMixerEditing("ch" + strip.letter + ".stem." + stem.index, pressed)
                }
                KillButton {
                    objectName: "deck" + strip.letter + ".stem" + stem.index + ".kill"
                    Layout.alignment: Qt.AlignHCenter
                    killed: stem.killed
                    ToolTip.visible: hovered
                    ToolTip.text: "Kill " + strip.names[stem.index]
                    onClicked: Perform.toggleStemKill(strip.side, stem.index)
                }
            }
        }
    }
}
