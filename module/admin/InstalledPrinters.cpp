/*
 * Returns printer names from a function a test installed, if any; otherwise from MZPY_PRINTERS;
 * otherwise from Qt's list of available printers.
 */
#include "InstalledPrinters.h"

#include <QPrinterInfo>

namespace mzpy {

namespace {
std::function<QStringList()> &installed()
{
    static std::function<QStringList()> f;
    return f;
}
}  // namespace

void setInstalledPrintersFunction(std::function<QStringList()> f)
{
    installed() = std::move(f);
}

QStringList InstalledPrinters()
{
    if (installed())
        return installed()();
    if (qEnvironmentVariableIsSet("MZPY_PRINTERS")) {
        const QString list = qEnvironmentVariable("MZPY_PRINTERS");
        // An empty variable gives no printers, because splitting an empty string would give one
        // empty name.
        return list.isEmpty() ? QStringList() : list.split(QLatin1Char('|'));
    }
    return QPrinterInfo::availablePrinterNames();
}

}  // namespace mzpy
