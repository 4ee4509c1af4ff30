#pragma once

// The services of a process composed as the app composes it, on a fresh temporary data
// directory; cleared again at the end.

#include "core/process_context.h"
#include "core/service_registry.h"
#include "domain/data_service.h"
#include "shell/composition.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QTemporaryDir>

namespace plenk::bench {

class Process {
public:
    Process() {
        ProcessContext::resetForTesting();
        registerDataServices(m_dir.path());
    }
    ~Process() {
        QCoro::waitFor(service<DataService>().closeConnections());
        QCoreApplication::processEvents();
        ServiceRegistry::instance().clear();
    }
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    [[nodiscard]] QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
};

} // namespace plenk::bench
