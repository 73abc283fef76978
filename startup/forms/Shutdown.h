#pragma once
// Power actions: power off, hibernate, sleep, asked of the system's login manager (logind)
// over the system bus, without interaction. A refusal (no bus, no permission, no support) is
// logged and the program goes on. The manager sits behind a small interface so that tests
// put a fake in its place. Main thread only.
#include <QString>

#include <cstdint>

enum TPowerActionKind : int32_t { paPowerOff = 1, paHibernate = 2, paSleep = 3 };

class IPowerManager {
public:
    virtual ~IPowerManager() = default;
    // Calls the manager's method (PowerOff, Hibernate, Suspend). False with the reason in
    // *error when it is refused.
    virtual bool Call(const QString& method, QString* error) = 0;
};

// The manager PowerAction asks; null puts logind back. Returns the one replaced (null: logind).
IPowerManager* SetPowerManager(IPowerManager* manager);

// Any other action does nothing.
void PowerAction(int32_t action);
