#pragma once

#include "ui/theme.h"

#include <QColor>
#include <QCoro/QCoroQmlTask>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QQmlComponent>
#include <QQuickItem>
#include <QTimer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>
#include <utility>

class QJSEngine;
class QQmlEngine;

namespace plenk {

class JobProgress;
class ModalRequest;

struct ModalOptions {
    // A tap outside closes the modal without a value.
    bool dismissible = false;
    // Escape or the back key closes the modal without a value.
    bool closesOnBack = true;
    QColor barrierColor = Theme::barrier();
};

struct TextInputParams {
    QString title;
    QString initialText;
    QString hint;
    bool allowEmpty = false;
};

struct ChoiceParams {
    QString title;
    QVariant currentValue;
    // Display name and value.
    QList<std::pair<QString, QVariant>> options;
};

// Modals and toasts over the whole window: the dialog kit's one way in. Modals sit on the
// modal layer above the root navigator; each call completes when its modal closes. C++ awaits
// the coroutines; QML uses the open* functions and their then(). Toasts last 2 seconds and
// never take input, except the action of a toast that has one.
class DialogService final : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Dialogs)
    QML_SINGLETON
    Q_DISABLE_COPY_MOVE(DialogService)
    Q_PROPERTY(QString toastText READ toastText NOTIFY toastChanged)
    Q_PROPERTY(QString toastAction READ toastAction NOTIFY toastChanged)
    Q_PROPERTY(bool toastShown READ toastShown NOTIFY toastChanged)
    Q_PROPERTY(bool toastAtTop READ toastAtTop NOTIFY toastChanged)
    Q_PROPERTY(int toastSerial READ toastSerial NOTIFY toastChanged)
    Q_PROPERTY(int modalCount READ modalCount NOTIFY modalCountChanged)

public:
    enum ToastPosition { Bottom, Top };
    Q_ENUM(ToastPosition)

    static constexpr int kToastMilliseconds = 2000;
    // A toast with an action stays longer: the pointer has to get there.
    static constexpr int kActionToastMilliseconds = 5000;

    // No default constructor: QML takes the registered instance through create().
    explicit DialogService(QObject *parent);
    ~DialogService() override;

    // Completes with the value the modal is closed with; an invalid QVariant when closed by the
    // back key, a tap outside, or when the window's tree is rebuilt.
    QCoro::Task<QVariant> showModal(QQmlComponent *component, const QVariantMap &properties = {},
                                    ModalOptions options = {});
    // true for "确定" (after running onOk), false for "取消", nothing when closed otherwise.
    QCoro::Task<std::optional<bool>> confirm(const QString &message, std::function<void()> onOk = {});
    // The confirmed text; nothing when cancelled.
    QCoro::Task<std::optional<QString>> inputText(const TextInputParams &params);
    // The chosen value; nothing when cancelled.
    QCoro::Task<std::optional<QVariant>> choose(const ChoiceParams &params);
    // A dialog of the kit (a QML file of the interface's module, such as "ImportPreviewDialog.qml")
    // with these properties: the value it was accepted with; nothing when it closed otherwise.
    QCoro::Task<std::optional<QVariant>> showKitDialog(const QString &fileName, const QVariantMap &properties);
    // The progress dialog: `text` over a turning indicator (and `progress` once the job reports
    // it) while `job` runs; it cannot be closed by hand. Answers the job's result, or nothing
    // when the dialog went first (the window's tree rebuilt); the job is awaited either way.
    QCoro::Task<std::optional<bool>> runWithProgress(const QString &text, JobProgress *progress,
                                                     std::function<QCoro::Task<bool>()> job);

    // From QML; each returns a task whose then() gets the closing value. The callbacks are
    // run by the dialog itself, before it closes.
    Q_INVOKABLE QCoro::QmlTask openModal(QQmlComponent *component, const QVariantMap &properties = {},
                                         const QVariantMap &options = {});
    Q_INVOKABLE QCoro::QmlTask openConfirm(const QString &message, const QJSValue &onOk = {});
    // params: {title, initialText, hint, allowEmpty}; onConfirm receives the text.
    Q_INVOKABLE QCoro::QmlTask openTextInput(const QVariantMap &params, const QJSValue &onConfirm = {});
    // params: {title, currentValue, options: [{name, value}, ...]}; onSelect receives the value.
    Q_INVOKABLE QCoro::QmlTask openChoice(const QVariantMap &params, const QJSValue &onSelect = {});

    Q_INVOKABLE void showToast(const QString &text, plenk::DialogService::ToastPosition position = Bottom);
    // A toast at the bottom with one action the user can press (such as "撤销"). It lasts
    // kActionToastMilliseconds; pressing the action runs `onAction` once and ends the toast. A
    // newer toast replaces it, action and all.
    void showActionToast(const QString &text, const QString &actionText, std::function<void()> onAction);
    // The press on the toast's action; nothing when the toast has none or has ended.
    Q_INVOKABLE void triggerToastAction();

    [[nodiscard]] const QString &toastText() const { return m_toastText; }
    [[nodiscard]] const QString &toastAction() const { return m_toastAction; }
    [[nodiscard]] bool toastShown() const { return m_toastTimer.isActive(); }
    [[nodiscard]] bool toastAtTop() const { return m_toastAtTop; }
    [[nodiscard]] int toastSerial() const { return m_toastSerial; }
    [[nodiscard]] int modalCount() const { return m_modalCount; }

    // The modal layer announces itself when built and leaves when destroyed.
    Q_INVOKABLE void attachLayer(QQuickItem *layer);
    Q_INVOKABLE void detachLayer(QQuickItem *layer);

    static DialogService *create(QQmlEngine *, QJSEngine *);

signals:
    void toastChanged();
    void modalCountChanged();

private:
    ModalRequest *open(QQmlComponent *component, const QVariantMap &properties, const ModalOptions &options);
    static QCoro::Task<QVariant> runModal(ModalRequest *request);
    static QCoro::Task<std::optional<bool>> awaitConfirm(ModalRequest *request, std::function<void()> onOk);
    QQmlComponent *kitComponent(const QString &fileName);

    QPointer<QQuickItem> m_layer;
    QHash<QString, QQmlComponent *> m_kitComponents;
    QTimer m_toastTimer;
    QString m_toastText;
    QString m_toastAction;
    std::function<void()> m_onToastAction;
    bool m_toastAtTop = false;
    int m_toastSerial = 0;
    int m_modalCount = 0;
};

} // namespace plenk
