// Not a bound component: the page is built by the navigator in its own context.
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Dialogs
import Plenk

// "更多设置" (route "/setting"): cards on a light grey page for the display settings, the
// cross-device server, data management, domain binding and the about rows. Every change is
// saved to the settings record at once.
FocusScope {
    id: page

    property var routeArguments: ({})
    // What the next export takes: "" for the whole data, else a category's id.
    property string exportCategory: ""
    // The item on the navigator's stack: the page, or the page frame around it.
    property Item stackItem: page
    readonly property HomeViewModel home: RestartScope.session as HomeViewModel
    readonly property bool canGoBack: page.stackItem.StackView.index > 0
    readonly property var sortOptions: [
        {
            "name": Texts.tr("创建时间"),
            "value": "createdAt"
        },
        {
            "name": Texts.tr("更新时间"),
            "value": "updatedAt"
        }
    ]

    function sortName(value: string): string {
        for (const option of page.sortOptions) {
            if (option.value === value)
                return option.name;
        }
        return "";
    }
    function chooseSortOrder(): void {
        const home = page.home;
        Dialogs.openChoice({
            "title": Texts.tr("排序方式"),
            "currentValue": home.orderType,
            "options": page.sortOptions
        }, value => home.orderType = value);
    }
    readonly property var appearanceOptions: [
        {
            "name": Texts.tr("跟随系统"),
            "value": "system"
        },
        {
            "name": Texts.tr("浅色"),
            "value": "light"
        },
        {
            "name": Texts.tr("深色"),
            "value": "dark"
        }
    ]
    function appearanceName(value: string): string {
        for (const option of page.appearanceOptions) {
            if (option.value === value)
                return option.name;
        }
        return "";
    }
    function chooseAppearance(): void {
        const home = page.home;
        Dialogs.openChoice({
            "title": Texts.tr("外观"),
            "currentValue": home.appearance,
            "options": page.appearanceOptions
        }, value => home.appearance = value);
    }
    // Only web addresses are handed to the browser.
    function openWebPage(url: string): void {
        if (/^https?:\/\//.test(url))
            Qt.openUrlExternally(url);
    }

    // A text dialog whose confirmed text goes to `apply`.
    function editText(title: string, text: string, hint: string, allowEmpty: bool, apply: var): void {
        Dialogs.openTextInput({
            "title": title,
            "initialText": text,
            "hint": hint,
            "allowEmpty": allowEmpty
        }, apply);
    }
    function choose(title: string, current: var, options: var, apply: var): void {
        Dialogs.openChoice({
            "title": title,
            "currentValue": current,
            "options": options
        }, apply);
    }
    // The picked archive (a file URL) replaces the local data.
    function importFile(file: url): void {
        DataJobs.importArchive(file);
    }
    // The export's choice of the whole data or one category, then the save dialog.
    function chooseExport(): void {
        if (DataJobs.running)
            return;
        Dialogs.openChoice({
            "title": Texts.tr("导出范围"),
            "currentValue": page.exportCategory,
            "options": DataJobs.exportChoices()
        }, value => {
            page.exportCategory = value;
            exportPicker.open();
        });
    }
    // The saved-as file (a file URL) gets the chosen tasks; `format` is the file type's index.
    function exportFile(file: url, format: int): void {
        DataJobs.exportTasks(page.exportCategory, file, format);
    }
    // The picked calendar's tasks, after their preview.
    function importCalendarFile(file: url): void {
        DataJobs.importCalendar(file);
    }
    // The device may no longer connect; a confirm first, as it must log in with the password
    // again to come back.
    function removeDevice(id: string, name: string): void {
        Dialogs.openConfirm(Texts.tr("移除设备“%1”？它需要重新输入密码才能再连接。").arg(name), () => ServerLink.removeDevice(id));
    }
    function editPassword(): void {
        const settings = server;
        Dialogs.openModal(passwordDialog, {
            "title": Texts.tr("密码设置"),
            "initialText": settings.password,
            "allowEmpty": true,
            "confirmAction": text => settings.setPassword(text)
        });
    }

    objectName: "settingsPage"

    ServerSettings {
        id: server

        home: page.home
    }

    // The system's own open-file dialog; any file, one at a time.
    FileDialog {
        id: archivePicker

        objectName: "archivePicker"
        title: Texts.tr("数据导入")
        currentFolder: DataJobs.backupFolder
        fileMode: FileDialog.OpenFile
        onAccepted: page.importFile(selectedFile)
    }

    // The system's own save dialog; its file type chooses the format.
    FileDialog {
        id: exportPicker

        objectName: "exportPicker"
        title: Texts.tr("导出为 iCalendar / Markdown")
        currentFolder: DataJobs.backupFolder
        fileMode: FileDialog.SaveFile
        nameFilters: [Texts.tr("iCalendar 日历 (*.ics)"), Texts.tr("Markdown 清单 (*.md)")]
        defaultSuffix: selectedNameFilter.index === 1 ? "md" : "ics"
        onAccepted: page.exportFile(selectedFile, selectedNameFilter.index)
    }

    FileDialog {
        id: calendarPicker

        objectName: "calendarPicker"
        title: Texts.tr("从 iCalendar 导入")
        currentFolder: DataJobs.backupFolder
        fileMode: FileDialog.OpenFile
        nameFilters: [Texts.tr("iCalendar 日历 (*.ics)"), Texts.tr("所有文件 (*)")]
        onAccepted: page.importCalendarFile(selectedFile)
    }

    Component {
        id: shortcutSheet

        ShortcutSheet {}
    }

    Component {
        id: passwordDialog

        TextInputDialog {
            secret: true
        }
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.page
    }

    HeaderBar {
        id: header

        width: parent.width

        IconAction {
            id: back

            objectName: "backButton"
            anchors.left: parent.left
            anchors.leftMargin: Theme.dp(4)
            anchors.verticalCenter: parent.verticalCenter
            visible: page.canGoBack
            width: visible ? implicitWidth : 0
            icon: "back"
            label: Texts.tr("返回")
            onClicked: {
                if (page.stackItem.StackView.view)
                    page.stackItem.StackView.view.closePage(page.stackItem);
            }
        }
        StyledText {
            anchors.left: back.right
            anchors.leftMargin: Theme.dp(page.canGoBack ? 4 : 16)
            anchors.verticalCenter: parent.verticalCenter
            size: 22
            emphasised: true
            text: Texts.tr("更多设置")
        }
    }

    Flickable {
        objectName: "settingsFlickable"
        anchors.top: header.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        contentHeight: sections.implicitHeight + Theme.dp(32)
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        ScrollIndicator.vertical: ScrollIndicator {}

        Column {
            id: sections

            x: Theme.dp(16)
            y: Theme.dp(8)
            width: parent.width - 2 * Theme.dp(16)
            spacing: Theme.dp(16)

            SettingsSection {
                objectName: "displaySettings"
                width: parent.width
                title: Texts.tr("显示设置")

                SettingsRow {
                    label: Texts.tr("显示详细")

                    ToggleSwitch {
                        objectName: "detailViewSwitch"
                        text: Texts.tr("显示详细")
                        checked: page.home ? page.home.detailView : true
                        onToggled: page.home.detailView = checked
                    }
                }
                SettingsRow {
                    label: Texts.tr("分类显示")

                    ToggleSwitch {
                        objectName: "groupViewSwitch"
                        text: Texts.tr("分类显示")
                        checked: page.home ? page.home.groupView : true
                        onToggled: page.home.groupView = checked
                    }
                }
                SettingsRow {
                    objectName: "sortOrderRow"
                    label: Texts.tr("排序方式")
                    value: page.home ? page.sortName(page.home.orderType) : ""
                    tapAction: page.chooseSortOrder
                }
                SettingsRow {
                    objectName: "appearanceRow"
                    label: Texts.tr("外观")
                    value: page.home ? page.appearanceName(page.home.appearance) : ""
                    tapAction: page.chooseAppearance
                }
            }

            SettingsSection {
                objectName: "linkSettings"
                width: parent.width
                title: Texts.tr("Orvane互联")

                SettingsRow {
                    visible: server.remote
                    label: Texts.tr("远程地址")
                    value: server.dataAddress
                }
                SettingsRow {
                    objectName: "portRow"
                    visible: !server.remote
                    label: Texts.tr("网络端口")
                    value: String(server.port)
                    tapAction: () => page.editText(Texts.tr("端口设置"), String(server.port), Texts.tr("0~65535"), false, text => server.setPortText(text))
                }
                SettingsRow {
                    objectName: "passwordRow"
                    visible: !server.remote
                    label: Texts.tr("登录密码")
                    value: server.maskedPassword
                    tapAction: page.editPassword
                }
                SettingsRow {
                    objectName: "autoCloseRow"
                    visible: !server.remote
                    label: Texts.tr("闲时关闭")
                    value: server.autoCloseName
                    tapAction: () => page.choose(Texts.tr("自动关闭"), server.autoCloseMinutes, server.autoCloseChoices(), value => server.setAutoCloseMinutes(value))
                }
                SettingsRow {
                    objectName: "secureOnlyRow"
                    visible: !server.remote
                    label: Texts.tr("仅允许安全连接")
                    description: Texts.tr("开启后，只支持旧式连接的旧版客户端无法连接")

                    ToggleSwitch {
                        objectName: "secureOnlySwitch"
                        text: Texts.tr("仅允许安全连接")
                        checked: server.secureOnly
                        onToggled: server.setSecureOnly(checked)
                    }
                }
            }

            // The devices that logged in over the secure link and may come back with their own
            // key; newest use first, each removable.
            SettingsSection {
                objectName: "deviceSettings"
                visible: !server.remote
                width: parent.width
                title: Texts.tr("已连接的设备")

                StyledText {
                    objectName: "noDevices"
                    visible: ServerLink.devices.length === 0
                    width: parent.width
                    height: visible ? Theme.dp(52) : 0
                    leftPadding: Theme.dp(16)
                    rightPadding: Theme.dp(16)
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                    size: 15
                    color: Theme.grey
                    text: Texts.tr("还没有设备通过安全连接登录")
                }
                Repeater {
                    model: ServerLink.devices

                    SettingsRow {
                        id: deviceRow

                        required property var modelData
                        readonly property string deviceName: deviceRow.modelData.name.length > 0 ? deviceRow.modelData.name : Texts.tr("未命名设备")

                        objectName: "deviceRow"
                        label: deviceRow.deviceName
                        description: deviceRow.modelData.lastUse.length > 0 ? Texts.tr("上次使用 %1").arg(deviceRow.modelData.lastUse) : ""

                        IconAction {
                            objectName: "removeDevice"
                            icon: "delete"
                            label: Texts.tr("移除设备：%1").arg(deviceRow.deviceName)
                            onClicked: page.removeDevice(deviceRow.modelData.id, deviceRow.deviceName)
                        }
                    }
                }
            }

            SettingsSection {
                objectName: "dataSettings"
                width: parent.width
                title: Texts.tr("数据管理")

                SettingsRow {
                    objectName: "migrateRow"
                    visible: server.remote
                    label: Texts.tr("数据迁移")
                    description: Texts.tr("迁移远程数据到本地")
                    value: Texts.tr("迁移")
                    tapAction: () => DataJobs.migrate()
                }
                SettingsRow {
                    objectName: "importRow"
                    visible: !server.remote
                    label: Texts.tr("数据导入")
                    value: Texts.tr("导入")
                    tapAction: () => {
                        if (!DataJobs.running)
                            archivePicker.open();
                    }
                }
                SettingsRow {
                    objectName: "backupRow"
                    visible: !server.remote
                    label: Texts.tr("数据备份")
                    value: Texts.tr("备份")
                    tapAction: () => DataJobs.backup()
                }
                SettingsRow {
                    objectName: "exportTasksRow"
                    label: Texts.tr("导出为 iCalendar / Markdown")
                    description: Texts.tr("全部数据或一个分类，供其他程序使用")
                    value: Texts.tr("导出")
                    tapAction: page.chooseExport
                }
                SettingsRow {
                    objectName: "importCalendarRow"
                    label: Texts.tr("从 iCalendar 导入")
                    description: Texts.tr("先预览再导入，可以撤销")
                    value: Texts.tr("导入")
                    tapAction: () => {
                        if (!DataJobs.running)
                            calendarPicker.open();
                    }
                }
            }

            SettingsSection {
                objectName: "domainSettings"
                visible: !server.remote
                width: parent.width
                title: Texts.tr("域名绑定")

                SettingsRow {
                    objectName: "providerRow"
                    label: Texts.tr("域名服务商")
                    value: server.ddnsProviderName
                    tapAction: () => page.choose(Texts.tr("域名服务商"), server.ddnsProvider, server.providerChoices(), value => server.setDdnsProvider(value))
                }
                SettingsRow {
                    objectName: "accessKeyRow"
                    label: "AccessKey"
                    value: server.maskedAccessKey
                    tapAction: () => page.editText("AccessKey", server.ddnsAccessKey, Texts.tr("请输入AccessKey"), true, text => server.setDdnsAccessKey(text))
                }
                SettingsRow {
                    objectName: "accessSecretRow"
                    label: "AccessSecret"
                    value: server.maskedAccessSecret
                    tapAction: () => page.editText("AccessSecret", server.ddnsAccessSecret, Texts.tr("请输入AccessSecret"), true, text => server.setDdnsAccessSecret(text))
                }
                SettingsRow {
                    objectName: "domainRow"
                    label: Texts.tr("域名")
                    value: server.ddnsDomain
                    tapAction: () => page.editText(Texts.tr("域名"), server.ddnsDomain, Texts.tr("请输入域名"), true, text => server.setDdnsDomain(text))
                }
            }

            SettingsSection {
                objectName: "aboutSection"
                width: parent.width
                title: Texts.tr("关于%1").arg(AppInfo.displayName)

                SettingsRow {
                    label: Texts.tr("版本号")
                    value: AppInfo.version
                }
                SettingsRow {
                    label: Texts.tr("备案号")
                    value: AppInfo.filingNumber
                }
                SettingsRow {
                    objectName: "websiteRow"
                    label: Texts.tr("官网")
                    tapAction: () => page.openWebPage(AppInfo.websiteUrl)
                }
                SettingsRow {
                    objectName: "feedbackRow"
                    label: Texts.tr("问题反馈")
                    tapAction: () => page.openWebPage(AppInfo.feedbackUrl)
                }
                SettingsRow {
                    objectName: "shortcutsRow"
                    label: Texts.tr("快捷键")
                    tapAction: () => Dialogs.openModal(shortcutSheet, {}, {
                            "dismissible": true
                        })
                }
            }
        }
    }
}
