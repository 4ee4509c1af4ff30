import QtQuick
import Plenk

// The turning ring of work under way (40 units, stroke 4), turning while it is visible.
ProgressRing {
    id: ring

    width: Theme.dp(40)
    height: width
    stroke: Theme.dp(4)
    progress: 0.25

    RotationAnimator on rotation {
        from: 0
        to: 360
        duration: 900
        loops: Animation.Infinite
        running: ring.visible
    }
}
