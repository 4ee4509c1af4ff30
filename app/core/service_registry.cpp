/*
 * Builds the process-wide registry on the first call to instance().
 */
#include "core/service_registry.h"

namespace plenk {

ServiceRegistry &ServiceRegistry::instance() {
    static ServiceRegistry registry;
    return registry;
}

} // namespace plenk
