#pragma once

// Helpers for tests that drive the real QML scene offscreen: finding items by name or property,
// and waiting until the scene stands still.

#include <QCryptographicHash>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QVariant>

namespace plenk::testing {

inline QQuickItem *findItem(QQuickItem *root, const QString &name) {
    if (!root) return nullptr;
    if (root->objectName() == name) return root;
    for (QQuickItem *child : root->childItems()) {
        if (QQuickItem *found = findItem(child, name)) return found;
    }
    return nullptr;
}

// The first item below root (in item order) that has `property` equal to `value`.
inline QQuickItem *findItemWith(QQuickItem *root, const char *property, const QVariant &value) {
    if (!root) return nullptr;
    if (root->property(property) == value) return root;
    for (QQuickItem *child : root->childItems()) {
        if (QQuickItem *found = findItemWith(child, property, value)) return found;
    }
    return nullptr;
}

namespace detail {

// Where everything visible is and how it is drawn, as one digest.
inline void addItem(QCryptographicHash &hash, const QQuickItem *item) {
    if (!item->isVisible()) return;
    const QRectF place = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    const double values[] = {place.x(), place.y(), place.width(), place.height(), item->opacity(),
                             item->scale(), item->rotation()};
    hash.addData(QByteArrayView(reinterpret_cast<const char *>(values), sizeof(values)));
    for (const QQuickItem *child : item->childItems())
        addItem(hash, child);
}

inline QByteArray sceneDigest(const QQuickWindow *window) {
    QCryptographicHash hash(QCryptographicHash::Sha1);
    addItem(hash, window->contentItem());
    return hash.result();
}

} // namespace detail

// Waits until entrances, exits and other animations are over: nothing in the scene has moved,
// resized or faded for `stillMs`. Answers false when the scene still moves after `timeoutMs`.
inline bool settle(const QQuickWindow *window, int stillMs = 100, int timeoutMs = 5000) {
    constexpr int kSampleMs = 20;
    QByteArray last = detail::sceneDigest(window);
    int stillFor = 0;
    return QTest::qWaitFor([&] {
        QTest::qWait(kSampleMs);
        const QByteArray now = detail::sceneDigest(window);
        stillFor = now == last ? stillFor + kSampleMs : 0;
        last = now;
        return stillFor >= stillMs;
    }, timeoutMs);
}

} // namespace plenk::testing
