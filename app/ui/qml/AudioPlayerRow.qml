import QtQuick
import QtQuick.Controls.Basic
import Plenk

// An audio attachment played inside the app: play or pause, the position on a slider that
// seeks, and the time left.
Item {
    id: row

    required property string fileName
    required property string taskId

    implicitHeight: Theme.dp(40)

    AudioAttachmentPlayer {
        id: player

        fileName: row.fileName
        taskId: row.taskId
    }

    IconAction {
        id: playButton

        objectName: "playButton"
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        icon: player.loading ? "" : player.playing ? "pause" : "play"
        label: player.loading ? Texts.tr("正在获取附件…") : player.playing ? Texts.tr("暂停") : Texts.tr("播放")
        color: Theme.primary
        onClicked: player.playing ? player.pause() : player.play()

        // The file is fetched over the secure link before it plays.
        BusyRing {
            objectName: "audioFetching"
            anchors.centerIn: parent
            visible: player.loading
            width: Theme.dp(20)
            stroke: Theme.dp(2)
        }
    }
    StyledText {
        id: name

        anchors.left: playButton.right
        anchors.leftMargin: Theme.dp(4)
        anchors.verticalCenter: parent.verticalCenter
        width: Math.min(implicitWidth, Theme.dp(120))
        elide: Text.ElideRight
        text: player.displayName
    }
    Slider {
        id: slider

        objectName: "audioSlider"
        anchors.left: name.right
        anchors.leftMargin: Theme.dp(8)
        anchors.right: time.left
        anchors.rightMargin: Theme.dp(8)
        anchors.verticalCenter: parent.verticalCenter
        from: 0
        to: 1
        value: player.sliderValue
        onMoved: player.seek(slider.value)
    }
    StyledText {
        id: time

        objectName: "audioTime"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        size: 13
        color: Theme.grey
        text: player.timeText
    }
}
