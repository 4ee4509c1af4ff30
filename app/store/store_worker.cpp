#include "store/store_worker.h"

namespace plenk {

StoreWorker::StoreWorker(QString databasePath, StoredValueCipher cipher)
    : m_databasePath(databasePath), m_store(std::make_unique<RecordStore>(std::move(databasePath), std::move(cipher))),
      m_threadContext(new QObject) {
    m_thread.setObjectName(QStringLiteral("store"));
    m_threadContext->moveToThread(&m_thread);
    QObject::connect(&m_thread, &QThread::finished, m_threadContext, &QObject::deleteLater);
    m_thread.start();
}

StoreWorker::~StoreWorker() {
    // Queued after every submitted job, so pending writes reach the file before the end.
    QMetaObject::invokeMethod(
        m_threadContext,
        [store = m_store.get()]() {
            store->close();
            QThread::currentThread()->quit();
        },
        Qt::QueuedConnection);
    m_thread.wait();
}

} // namespace plenk
