import QtQuick
import TorvexDJ.Shell

// A turning arc in the accent colour: the progress indicator of a running
// job (Fusion's indicator is barely visible on the dark panel). The turn
// runs on the render thread and only while the spinner is shown.
Item {
    id: spinner
    property color color: Theme.accent
    property real lineWidth: Math.max(1.5, width / 9)

    implicitWidth: 16
    implicitHeight: 16

    Canvas {
        id: arc
        anchors.fill: parent
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            ctx.lineWidth = spinner.lineWidth
            ctx.lineCap = "round"
            ctx.strokeStyle = Qt.rgba(spinner.color.r, spinner.color.g, spinner.color.b, 0.25)
            const r = Math.min(width, height) / 2 - spinner.lineWidth
            ctx.beginPath()
            ctx.arc(width / 2, height / 2, r, 0, 2 * Math.PI)
            ctx.stroke()
            ctx.strokeStyle = spinner.color
            ctx.beginPath()
            ctx.arc(width / 2, height / 2, r, -Math.PI / 2, Math.PI / 3)
            ctx.stroke()
        }
        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 900
            loops: Animation.Infinite
            running: spinner.visible
        }
    }
    onColorChanged: arc.requestPaint()
}
