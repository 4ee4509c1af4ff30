#pragma once

#include <QCoro/QCoroTask>
#include <QString>

namespace plenk {

class MainController;

// First run: five example categories, the pinned welcome task with its guide, and the
// settings record with a fresh six-digit server password.
QCoro::Task<> seedFirstRun(MainController &controller);

// The settings record alone, with a fresh six-digit server password: for data whose tasks or
// categories are there but whose settings row is not.
void seedSettings(MainController &controller);

// Six digits, each drawn uniformly and independently, then shuffled.
[[nodiscard]] QString newServerPassword();

} // namespace plenk
