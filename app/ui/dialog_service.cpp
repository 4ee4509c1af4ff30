/*
 * Shows modal dialogs and toasts over one QML layer and lets C++ coroutines and QML await the
 * answers. Each modal goes through open(), which puts the content inside a barrier item and
 * returns a ModalRequest; the callers await that request and translate its value and accepted
 * state into their own result. A layer has to be attached first, because the kit's components are
 * built with its engine; without one, open() closes the request at once, so an awaiting caller
 * still resumes. Toasts are separate: one set of fields and one timer hold the current toast, and
 * toastChanged announces each change.
 */
#include "ui/dialog_service.h"

#include "core/guarded_zone.h"
#include "core/service_registry.h"
#include "ui/job_progress.h"
#include "ui/modal_request.h"

#include <QJSEngine>
#include <QLoggingCategory>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>

namespace plenk {

Q_LOGGING_CATEGORY(lcDialogs, "plenk.ui.dialogs")

namespace {

constexpr auto kKitPrefix = "qrc:/Plenk/ui/qml/";

QString componentErrors(const QQmlComponent &component) {
    QStringList lines;
    for (const QQmlError &error : component.errors())
        lines << error.toString();
    return lines.join(QLatin1Char('\n'));
}

// Built outside the coroutines: GCC 12 cannot take these initialiser lists inside one.
QVariantMap confirmProperties(const QString &message) {
    return {{QStringLiteral("message"), message}};
}

QVariantMap textInputProperties(const TextInputParams &params) {
    return {{QStringLiteral("title"), params.title},
            {QStringLiteral("initialText"), params.initialText},
            {QStringLiteral("hint"), params.hint},
            {QStringLiteral("allowEmpty"), params.allowEmpty}};
}

// QML cannot read the name and value pairs, so each option becomes a map with the keys "name" and
// "value"; choiceParams() is the way back.
QVariantMap choiceProperties(const ChoiceParams &params) {
    QVariantList options;
    for (const auto &[name, value] : params.options)
        options << QVariantMap{{QStringLiteral("name"), name}, {QStringLiteral("value"), value}};
    return {{QStringLiteral("title"), params.title},
            {QStringLiteral("currentValue"), params.currentValue},
            {QStringLiteral("options"), options}};
}

// The dialog gets a plain pointer and does not own the progress: the caller keeps it alive, as
// runInDialog() does by holding it in its coroutine frame.
QVariantMap progressProperties(const QString &text, JobProgress *progress) {
    return {{QStringLiteral("text"), text}, {QStringLiteral("progress"), QVariant::fromValue(progress)}};
}

// A light barrier that no tap and no key removes: the dialog goes when its job ends.
ModalOptions progressOptions() {
    // Alpha 0x1F is 31 of 255, about 12 % black.
    return {.dismissible = false, .closesOnBack = false, .barrierColor = QColor::fromRgba(0x1F000000)};
}

// Keys that QML left out become empty texts and false, the defaults of an invalid QVariant.
TextInputParams textInputParams(const QVariantMap &params) {
    return {.title = params.value(QStringLiteral("title")).toString(),
            .initialText = params.value(QStringLiteral("initialText")).toString(),
            .hint = params.value(QStringLiteral("hint")).toString(),
            .allowEmpty = params.value(QStringLiteral("allowEmpty")).toBool()};
}

ChoiceParams choiceParams(const QVariantMap &params) {
    ChoiceParams choice{.title = params.value(QStringLiteral("title")).toString(),
                        .currentValue = params.value(QStringLiteral("currentValue")),
                        .options = {}};
    for (const QVariant &option : params.value(QStringLiteral("options")).toList()) {
        const QVariantMap entry = option.toMap();
        choice.options.append(
            {entry.value(QStringLiteral("name")).toString(), entry.value(QStringLiteral("value"))});
    }
    return choice;
}

} // namespace

DialogService::DialogService(QObject *parent)
    : QObject(parent) {
    m_toastTimer.setSingleShot(true);
    m_toastTimer.setTimerType(Qt::PreciseTimer); // a coarse timer may end it up to 5 % early
    m_toastTimer.setInterval(kToastMilliseconds);
    connect(&m_toastTimer, &QTimer::timeout, this, [this] {
        m_onToastAction = nullptr; // an ended toast's action can no longer be pressed
        emit toastChanged();
    });
}

DialogService::~DialogService() {
    // Open modals release their awaiting callers while this service is still whole.
    qDeleteAll(findChildren<ModalRequest *>(Qt::FindDirectChildrenOnly));
}

// Attaching the same layer again keeps the cached components.
void DialogService::attachLayer(QQuickItem *layer) {
    if (m_layer == layer) return;
    m_layer = layer;
    // Components belong to one engine; a new layer may come with another one.
    qDeleteAll(m_kitComponents);
    m_kitComponents.clear();
}

// Only the current layer can be detached: when a new one was attached before the old one goes, the
// old one's call changes nothing and open modals stay. The layer is cleared before the requests
// close, so a caller that resumes and opens another modal at once finds no layer and gets a closed
// request.
void DialogService::detachLayer(QQuickItem *layer) {
    if (m_layer != layer) return;
    m_layer.clear();
    // Open modals close now, while the engine still runs the JavaScript that may await them.
    for (ModalRequest *request : findChildren<ModalRequest *>(Qt::FindDirectChildrenOnly))
        request->close();
}

// Loads a component of the kit once per file name and keeps it until another layer is attached.
// Null means no layer, no engine or a file with errors, and open() accepts that null. A failed
// component is not cached, so the next call tries again.
QQmlComponent *DialogService::kitComponent(const QString &fileName) {
    if (QQmlComponent *known = m_kitComponents.value(fileName)) return known;
    if (!m_layer || !qmlEngine(m_layer)) return nullptr;
    auto *component = new QQmlComponent(qmlEngine(m_layer), QUrl(QLatin1String(kKitPrefix) + fileName),
                                        QQmlComponent::PreferSynchronous, this);
    if (component->isError()) {
        qCWarning(lcDialogs).noquote() << componentErrors(*component);
        delete component;
        return nullptr;
    }
    m_kitComponents.insert(fileName, component);
    return component;
}

// Always returns a request, already closed when something was missing. The count and the finished
// connection come only after all the early returns, so a modal that failed to open never changes
// the count.
ModalRequest *DialogService::open(QQmlComponent *component, const QVariantMap &properties,
                                  const ModalOptions &options) {
    auto *request = new ModalRequest(this);
    QQmlComponent *barrierComponent = kitComponent(QStringLiteral("ModalBarrier.qml"));
    if (!component || !m_layer || !barrierComponent) {
        qCWarning(lcDialogs) << "no modal layer or no content; the modal closes at once";
        request->close();
        return request;
    }

    // The barrier receives the request from the start, so that its own QML can refer to it.
    QObject *barrierObject = barrierComponent->createWithInitialProperties(
        {{QStringLiteral("request"), QVariant::fromValue(request)},
         {QStringLiteral("barrierColor"), options.barrierColor},
         {QStringLiteral("dismissible"), options.dismissible},
         {QStringLiteral("closesOnBack"), options.closesOnBack}},
        qmlContext(m_layer));
    auto *barrier = qobject_cast<QQuickItem *>(barrierObject);
    if (!barrier) {
        qCWarning(lcDialogs).noquote() << componentErrors(*barrierComponent);
        // Either null, which delete ignores, or an object that is not an item.
        delete barrierObject;
        request->close();
        return request;
    }
    // The QObject parent decides who deletes the barrier, the parent item where it is drawn; both
    // are needed.
    barrier->setParent(m_layer);
    barrier->setParentItem(m_layer);

    // A component declared in QML keeps the context it was written in, so its ids and outer
    // properties still resolve; one loaded from the kit has none and uses the layer's.
    QQmlContext *context = component->creationContext() ? component->creationContext() : qmlContext(m_layer);
    // Creation is split in two: between beginCreate() and completeCreate() the properties are set
    // and the content gets its parents, so Component.onCompleted already sees them.
    QObject *content = component->beginCreate(context);
    if (!content) {
        qCWarning(lcDialogs).noquote() << componentErrors(*component);
        delete barrier;
        request->close();
        return request;
    }
    QVariantMap initial;
    for (auto it = properties.cbegin(); it != properties.cend(); ++it) {
        // Unknown names are filtered out here with a warning, and the rest of the properties still
        // apply.
        if (content->metaObject()->indexOfProperty(it.key().toUtf8().constData()) >= 0)
            initial.insert(it.key(), it.value());
        else
            qCWarning(lcDialogs) << "modal content has no property" << it.key();
    }
    // Content that wants to close itself declares `property ModalRequest modal`.
    if (content->metaObject()->indexOfProperty("modal") >= 0)
        initial.insert(QStringLiteral("modal"), QVariant::fromValue(request));
    component->setInitialProperties(content, initial);
    // Content is deleted together with its barrier.
    content->setParent(barrier);
    if (auto *item = qobject_cast<QQuickItem *>(content))
        item->setParentItem(qvariant_cast<QQuickItem *>(barrier->property("contentArea")));
    component->completeCreate();

    request->attach(barrier);
    ++m_modalCount;
    emit modalCountChanged();
    connect(request, &ModalRequest::finished, this, [this] {
        --m_modalCount;
        emit modalCountChanged();
    });
    QMetaObject::invokeMethod(barrier, "present");
    return request;
}

// Gives the request's value whether or not it was accepted; callers that must tell the two apart
// use showKitDialog() or awaitConfirm().
QCoro::Task<QVariant> DialogService::runModal(ModalRequest *request) {
    if (!request) co_return QVariant();
    co_await *request;
    co_return request->value();
}

QCoro::Task<QVariant> DialogService::showModal(QQmlComponent *component, const QVariantMap &properties,
                                               ModalOptions options) {
    co_return co_await runModal(open(component, properties, options));
}

// Nothing when the dialog was not accepted, else its value.
QCoro::Task<std::optional<QVariant>> DialogService::showKitDialog(const QString &fileName,
                                                                 const QVariantMap &properties) {
    ModalRequest *request = open(kitComponent(fileName), properties, {});
    co_await *request;
    if (!request->isAccepted()) co_return std::nullopt;
    co_return request->value();
}

QCoro::Task<std::optional<bool>> DialogService::confirm(const QString &message, std::function<void()> onOk) {
    QVariantMap properties = confirmProperties(message);
    co_return co_await awaitConfirm(open(kitComponent(QStringLiteral("ConfirmDialog.qml")), properties, {}),
                                    std::move(onOk));
}

// Three results: nothing when the request finished without a value, false when it has one but was
// not accepted, true when accepted. onOk runs before the awaiting caller gets its true.
QCoro::Task<std::optional<bool>> DialogService::awaitConfirm(ModalRequest *request,
                                                             std::function<void()> onOk) {
    co_await *request;
    if (!request->value().isValid()) co_return std::nullopt;
    if (!request->isAccepted()) co_return false;
    if (onOk) onOk();
    co_return true;
}

// An accepted empty text comes back as an empty string, which differs from the nothing of a dialog
// that was not accepted.
QCoro::Task<std::optional<QString>> DialogService::inputText(const TextInputParams &params) {
    const auto value =
        co_await showKitDialog(QStringLiteral("TextInputDialog.qml"), textInputProperties(params));
    if (!value) co_return std::nullopt;
    co_return value->toString();
}

QCoro::Task<std::optional<QVariant>> DialogService::choose(const ChoiceParams &params) {
    co_return co_await showKitDialog(QStringLiteral("ChoiceDialog.qml"), choiceProperties(params));
}

// The job's end closes the dialog, not the user. The request is held in a QPointer because the
// service may delete it, or detachLayer() close it, while the job runs; then the job's result is
// dropped and the caller gets nothing.
QCoro::Task<std::optional<bool>> DialogService::runWithProgress(const QString &text, JobProgress *progress,
                                                                std::function<QCoro::Task<bool>()> job) {
    const QVariantMap properties = progressProperties(text, progress);
    QPointer<ModalRequest> request =
        open(kitComponent(QStringLiteral("ProgressDialog.qml")), properties, progressOptions());
    const bool success = co_await job();
    if (!request || request->isFinished())
        co_return std::nullopt;
    request->accept(success);
    co_return success;
}

QCoro::QmlTask DialogService::openModal(QQmlComponent *component, const QVariantMap &properties,
                                        const QVariantMap &options) {
    // An option that QML leaves out keeps the default of ModalOptions.
    ModalOptions modalOptions;
    if (options.contains(QStringLiteral("dismissible")))
        modalOptions.dismissible = options.value(QStringLiteral("dismissible")).toBool();
    if (options.contains(QStringLiteral("barrierColor")))
        modalOptions.barrierColor = options.value(QStringLiteral("barrierColor")).value<QColor>();
    return showModal(component, properties, modalOptions);
}

// The callback travels to the dialog as a property instead of being called here, and the task
// resolves to the request's plain value. openTextInput() and openChoice() work the same way.
QCoro::QmlTask DialogService::openConfirm(const QString &message, const QJSValue &onOk) {
    QVariantMap properties = confirmProperties(message);
    properties.insert(QStringLiteral("okAction"), QVariant::fromValue(onOk));
    return runModal(open(kitComponent(QStringLiteral("ConfirmDialog.qml")), properties, {}));
}

QCoro::QmlTask DialogService::openTextInput(const QVariantMap &params, const QJSValue &onConfirm) {
    QVariantMap properties = textInputProperties(textInputParams(params));
    properties.insert(QStringLiteral("confirmAction"), QVariant::fromValue(onConfirm));
    return runModal(open(kitComponent(QStringLiteral("TextInputDialog.qml")), properties, {}));
}

QCoro::QmlTask DialogService::openChoice(const QVariantMap &params, const QJSValue &onSelect) {
    QVariantMap properties = choiceProperties(choiceParams(params));
    properties.insert(QStringLiteral("selectAction"), QVariant::fromValue(onSelect));
    return runModal(open(kitComponent(QStringLiteral("ChoiceDialog.qml")), properties, {}));
}

void DialogService::showToast(const QString &text, ToastPosition position) {
    m_toastText = text;
    m_toastAtTop = position == Top;
    m_toastAction.clear();
    m_onToastAction = nullptr;
    // Grows with each toast, so the same text shown twice still counts as a new toast.
    ++m_toastSerial;
    m_toastTimer.start(kToastMilliseconds); // a newer toast replaces the one on screen and gets its own time
    emit toastChanged();
}

// Always at the bottom, and with its own, separate duration. The action can be triggered only
// while the timer runs.
void DialogService::showActionToast(const QString &text, const QString &actionText, std::function<void()> onAction) {
    m_toastText = text;
    m_toastAtTop = false;
    m_toastAction = actionText;
    m_onToastAction = std::move(onAction);
    ++m_toastSerial;
    m_toastTimer.start(kActionToastMilliseconds);
    emit toastChanged();
}

// Does nothing once the toast has ended or when it has no action, so a late or second press is
// harmless.
void DialogService::triggerToastAction() {
    if (!m_toastTimer.isActive() || !m_onToastAction)
        return;
    // Once: the toast ends before the action runs (which may show the next toast).
    const std::function<void()> action = std::exchange(m_onToastAction, nullptr);
    m_toastAction.clear();
    m_toastTimer.stop();
    emit toastChanged();
    // Called through the local variable, because the action may call showActionToast(), which
    // overwrites the member.
    action();
}

DialogService *DialogService::create(QQmlEngine *, QJSEngine *) {
    auto *dialogs = &service<DialogService>();
    // The service registry holds this object; without this the engine would take ownership of what
    // create() returns and delete it.
    QQmlEngine::setObjectOwnership(dialogs, QQmlEngine::CppOwnership);
    return dialogs;
}

} // namespace plenk
