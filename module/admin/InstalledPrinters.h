// The printers of this computer, as the printer setup offers them.
#pragma once

#include <QStringList>
#include <functional>

namespace mzpy {

// The system's printer names in the system's order. The environment variable
// MZPY_PRINTERS ("|"-separated, empty = none) stands for them where no print
// service runs (tests, the demo); a test may install a function instead.
QStringList InstalledPrinters();
void setInstalledPrintersFunction(std::function<QStringList()> f);

}  // namespace mzpy
