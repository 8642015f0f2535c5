import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TorvexDJ.Shell

// The about window's content, exactly 430 wide and as tall as its content:
// the logo and name, the version and copyright lines, the update row (the
// shared checker's latest outcome, whichever window started it) and the
// credits. It keeps no state of its own.
Rectangle {
    id: about
    objectName: "about"
    property var updates: Updates

    color: Theme.bg
    implicitWidth: 430
    implicitHeight: core.implicitHeight + 44

    ColumnLayout {
        id: core
        x: 22
        y: 22
        width: 386
        spacing: 14

        // Header
        ColumnLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: 8

            Item {
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: 96
                implicitHeight: 96
                Rectangle {
                    // The drop shadow: black at 0.45, 2 down.
                    anchors.fill: logo
                    anchors.topMargin: 2
                    anchors.bottomMargin: -2
                    radius: 20
                    color: "black"
                    opacity: 0.45
                }
                Image {
                    id: logo
                    objectName: "about.icon"
                    anchors.fill: parent
                    source: Brand.logo
                    sourceSize.width: 192
                    sourceSize.height: 192
                    fillMode: Image.Stretch
                    smooth: true
                }
            }
            Row {
                Layout.alignment: Qt.AlignHCenter
                spacing: 5
                Label {
                    text: "TORVEX"
                    color: Theme.accent
                    font.pixelSize: 22
                    font.weight: Font.Black
                }
                Label {
                    text: "DJ"
                    color: Theme.text
                    font.pixelSize: 22
                    font.weight: Font.Black
                }
            }
            Label {
                objectName: "about.version"
                Layout.alignment: Qt.AlignHCenter
                text: AppInfo.versionLine
                color: Theme.textDim
                font.pixelSize: 11
                font.family: "DejaVu Sans Mono"
            }
            Label {
                objectName: "about.copyright"
                Layout.alignment: Qt.AlignHCenter
                text: AppInfo.copyright
                color: Theme.textDim
                font.pixelSize: 11
            }

            // The update row.
            ColumnLayout {
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 2
                spacing: 6
                readonly property string state: about.updates.state

                Button {
                    objectName: "about.check"
                    Layout.alignment: Qt.AlignHCenter
                    text: parent.state === "checking" ? "Checking\u2026" : "Check for Updates"
                    enabled: parent.state !== "checking"
                    font.pixelSize: 11
                    padding: 4
                    leftPadding: 10
                    rightPadding: 10
                    onClicked: about.updates.check()
                }
                Label {
                    objectName: "about.status"
                    visible: parent.state === "idle" || parent.state === "checking"
                    Layout.alignment: Qt.AlignHCenter
                    text: "Checked only when you ask \u2014 nothing runs in the background."
                    color: Theme.textDim
                    font.pixelSize: 10
                }
                Row {
                    objectName: "about.upToDate"
                    visible: parent.state === "upToDate"
                    Layout.alignment: Qt.AlignHCenter
                    spacing: 4
                    SymbolIcon {
                        width: 12
                        height: 12
                        anchors.verticalCenter: parent.verticalCenter
                        name: "checkmark.circle.fill"
                        color: Theme.good
                    }
                    Label {
                        text: "You're on the latest"
                        color: Theme.good
                        font.pixelSize: 11
                    }
                }
                ColumnLayout {
                    objectName: "about.available"
                    visible: parent.state === "updateAvailable"
                    Layout.alignment: Qt.AlignHCenter
                    spacing: 4
                    Row {
                        Layout.alignment: Qt.AlignHCenter
                        spacing: 8
                        Label {
                            objectName: "about.available.text"
                            anchors.verticalCenter: parent.verticalCenter
                            text: "Version " + about.updates.version + " is available"
                            color: Theme.text
                            font.pixelSize: 11
                            font.weight: Font.DemiBold
                        }
                        Button {
                            objectName: "about.download"
                            text: "Download"
                            font.pixelSize: 11
                            padding: 4
                            leftPadding: 10
                            rightPadding: 10
                            onClicked: UpdateAlerts.openDownload(about.updates.download)
                        }
                    }
                    Label {
                        objectName: "about.notes"
                        visible: about.updates.notes !== undefined && about.updates.notes !== null
                        Layout.alignment: Qt.AlignHCenter
                        Layout.maximumWidth: 386
                        text: visible ? about.updates.notes : ""
                        textFormat: Text.PlainText
                        color: Theme.textDim
                        font.pixelSize: 10
                        wrapMode: Text.Wrap
                        maximumLineCount: 3
                        elide: Text.ElideRight
                        horizontalAlignment: Text.AlignHCenter
                    }
                }
                Row {
                    objectName: "about.unreachable"
                    visible: parent.state === "unreachable"
                    Layout.alignment: Qt.AlignHCenter
                    spacing: 4
                    SymbolIcon {
                        width: 12
                        height: 12
                        anchors.verticalCenter: parent.verticalCenter
                        name: "exclamationmark.triangle"
                        color: Theme.warn
                    }
                    Label {
                        objectName: "about.unreachable.text"
                        text: "Couldn't reach " + about.updates.hostName + " \u2014 try again later"
                        color: Theme.warn
                        font.pixelSize: 11
                    }
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Theme.stroke
        }

        // Credits
        Rectangle {
            objectName: "about.credits"
            Layout.fillWidth: true
            implicitHeight: credits.implicitHeight + 24
            radius: 10
            color: Theme.panel
            border.width: 1
            border.color: Theme.stroke

            ColumnLayout {
                id: credits
                x: 12
                y: 12
                width: parent.width - 24
                spacing: 10

                Label {
                    text: "CREDITS"
                    color: Theme.textDim
                    font.pixelSize: 10
                    font.bold: true
                }
                Repeater {
                    model: [
                        { title: "Chromaprint / fpcalc",
                          detail: "Audio fingerprinting by Chromaprint, \u00a9 Luk\u00e1\u0161 Lalinsk\u00fd, under the GNU LGPL 2.1. Torvex DJ runs fpcalc as a separate program." },
                        { title: "AcoustID & MusicBrainz",
                          detail: "Track identification and metadata are looked up through the AcoustID and MusicBrainz web services." },
                        { title: "Open-source audio stack",
                          detail: "FFmpeg (audio decoding), TagLib (tags), SQLite (library database), JACK and RtMidi (audio input and output, MIDI controllers), libebur128 and FFTW (loudness and analysis)." },
                        { title: "MIDI controller mappings",
                          detail: "The built-in controller maps are written from first principles and from captures of real hardware, with no code or data taken from another program; each map records its author and sources at the top of its file." }
                    ]
                    delegate: ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Label {
                            text: modelData.title
                            color: Theme.text
                            font.pixelSize: 12
                            font.weight: Font.DemiBold
                        }
                        Label {
                            Layout.fillWidth: true
                            text: modelData.detail
                            color: Theme.textDim
                            font.pixelSize: 11
                            wrapMode: Text.Wrap
                        }
                    }
                }
            }
        }
    }
}
