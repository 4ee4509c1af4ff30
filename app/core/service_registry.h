#pragma once

#include <QString>

#include <memory>
#include <stdexcept>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <vector>

namespace plenk {

// Process-wide services, one instance per type, registered once at start and looked up by
// type. The registry owns them and destroys them in reverse order of registration.
class ServiceRegistry {
public:
    static ServiceRegistry &instance();

    ServiceRegistry() = default;
    ~ServiceRegistry() { clear(); }
    ServiceRegistry(const ServiceRegistry &) = delete;
    ServiceRegistry &operator=(const ServiceRegistry &) = delete;

    template <typename T> T &add(std::unique_ptr<T> service) {
        const std::type_index key(typeid(T));
        if (m_services.contains(key))
            throw std::logic_error(std::string("service registered twice: ") + typeid(T).name());
        T *raw = service.get();
        m_services.emplace(key, raw);
        m_owned.push_back(Owned{key, std::move(service).release(), [](void *p) { delete static_cast<T *>(p); }});
        return *raw;
    }

    template <typename T> [[nodiscard]] T *find() const {
        const auto it = m_services.find(std::type_index(typeid(T)));
        return it == m_services.end() ? nullptr : static_cast<T *>(it->second);
    }

    template <typename T> [[nodiscard]] T &get() const {
        if (T *service = find<T>())
            return *service;
        throw std::logic_error(std::string("service not registered: ") + typeid(T).name());
    }

    // Ends every service, newest first (used at process end and by tests).
    void clear() {
        while (!m_owned.empty()) {
            Owned owned = m_owned.back();
            m_owned.pop_back();
            m_services.erase(owned.key);
            owned.destroy(owned.pointer);
        }
    }

private:
    struct Owned {
        std::type_index key;
        void *pointer;
        void (*destroy)(void *);
    };
    std::unordered_map<std::type_index, void *> m_services;
    std::vector<Owned> m_owned;
};

template <typename T> T &service() { return ServiceRegistry::instance().get<T>(); }

} // namespace plenk
