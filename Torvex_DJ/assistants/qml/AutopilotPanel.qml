import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TorvexDJ.Shell
import TorvexDJ.Assistants

// The autopilot's one-row strip: the engage button, the state line (or,
// while paused, the banner with resume), and the energy arc, the
// announcements and skip. Every text comes from the model's snapshot; each
// showing tells the model, whose first showing starts its polling.
Rectangle {
    id: strip
    property var model: Autopilot
    readonly property string state_: model.state
    readonly property bool off: state_ === "off"
    readonly property bool paused: state_ === "paused"
    readonly property var arcs: [
        { id: "warmup", label: "WARM-UP" },
        { id: "peak", label: "PEAK" },
        { id: "cruise", label: "CRUISE" }
    ]

    objectName: "autopilot"
    implicitHeight: 34
    implicitWidth: 720
    radius: 10
    color: Theme.panel
    border.width: 1
    border.color: Theme.stroke

    function tinted(c, alpha) { return Qt.rgba(c.r, c.g, c.b, alpha) }

    Component.onCompleted: if (visible) model.appeared()
    onVisibleChanged: if (visible) model.appeared()

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        spacing: 10

        AssistantButton {
            objectName: "autopilot.engage"
            text: "AUTOPILOT"
            symbol: strip.off ? "waveform.circle" : "waveform.circle.fill"
            symbolSize: 11
            textSize: 10
            weight: Font.Black
            padX: 10
            fixedHeight: 22
            radius: 11
            tint: strip.off ? Theme.textDim : Theme.accent
            fill: strip.off ? Theme.panelHi : strip.tinted(Theme.accent, 0.22)
            outline: strip.off ? Theme.stroke : strip.tinted(Theme.accent, 0.5)
            tooltip: strip.off ? "Let MC Torvex Mane run the set" : "Hand the decks back (music keeps playing)"
            onClicked: strip.model.toggle()
        }

        Text {
            objectName: "autopilot.state"
            visible: !strip.paused
            Layout.fillWidth: true
            Layout.minimumWidth: 8
            text: strip.model.stateText
            color: strip.off ? Theme.textDim : Theme.text
            font.pixelSize: 11
            font.weight: Font.Medium
            elide: Text.ElideMiddle
            maximumLineCount: 1
        }

        RowLayout {
            objectName: "autopilot.paused"
            visible: strip.paused
            Layout.fillWidth: true
            spacing: 8
            SymbolIcon {
                Layout.preferredWidth: 10
                Layout.preferredHeight: 10
                name: "hand.raised.fill"
                color: Theme.warn
            }
            Text {
                objectName: "autopilot.paused.text"
                text: "you have the decks \u2014 resume when ready"
                color: Theme.warn
                font.pixelSize: 11
                font.weight: Font.DemiBold
                maximumLineCount: 1
            }
            Text {
                objectName: "autopilot.reason"
                visible: strip.model.pausedReason !== ""
                Layout.fillWidth: true
                Layout.maximumWidth: implicitWidth
                text: strip.model.pausedReason
                color: Theme.textDim
                font.pixelSize: 10
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            AssistantButton {
                objectName: "autopilot.resume"
                text: "RESUME"
                textSize: 10
                weight: Font.Black
                padX: 10
                fixedHeight: 22
                radius: 11
                tint: Theme.accent
                fill: strip.tinted(Theme.accent, 0.22)
                outline: strip.tinted(Theme.accent, 0.5)
                tooltip: "Re-plan from the current decks and keep the set rolling"
                onClicked: strip.model.resume()
            }
            Item { Layout.fillWidth: true }
        }

        Rectangle {
            objectName: "autopilot.arcs"
            visible: !strip.paused
            implicitWidth: arcRow.implicitWidth + 4
            implicitHeight: 22
            radius: 11
            color: Theme.panelHi
            border.width: 1
            border.color: Theme.stroke
            Row {
                id: arcRow
                anchors.centerIn: parent
                spacing: 2
                Repeater {
                    model: strip.arcs
                    AssistantButton {
                        required property var modelData
                        readonly property bool selected: strip.model.energyArc === modelData.id
                        objectName: "autopilot.arc." + modelData.id
                        text: modelData.label
                        textSize: 9
                        weight: Font.Black
                        padX: 8
                        fixedHeight: 18
                        radius: 9
                        tint: selected ? Theme.accent : Theme.textDim
                        fill: selected ? strip.tinted(Theme.accent, 0.22) : "transparent"
                        tooltip: strip.model.arcHelp(modelData.label)
                        onClicked: strip.model.setArc(modelData.id)
                    }
                }
            }
        }

        AssistantButton {
            objectName: "autopilot.announce"
            visible: !strip.paused
            symbol: strip.model.announce ? "music.mic.circle.fill" : "music.mic.circle"
            symbolSize: 14
            fixedWidth: 24
            fixedHeight: 22
            tint: strip.model.announce ? Theme.accent : Theme.textDim
            tooltip: "MC announcements at transitions (spoken once the voice pack is wired)"
            onClicked: strip.model.toggleAnnounce()
        }

        AssistantButton {
            objectName: "autopilot.skip"
            visible: !strip.paused && !strip.off
            text: "SKIP"
            symbol: "forward.end.fill"
            symbolSize: 9
            textSize: 10
            weight: Font.Black
            gap: 4
            padX: 10
            fixedHeight: 22
            radius: 11
            tint: Theme.textDim
            fill: Theme.panelHi
            outline: Theme.stroke
            tooltip: "Throw away the planned next track and pick again"
            onClicked: strip.model.skip()
        }
    }
}
