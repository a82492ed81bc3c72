/*
 * Small helpers for reading results: finding a result column by name while ignoring letter case,
 * mapping a declared column type to a ColumnType, and turning a value into the text the forms
 * read.
 */
#include "OraConnection.h"

#include <cmath>

namespace oradb {

int ResultSet::columnIndex(const QString &name) const
{
    // If two columns share a name, the first one is returned.
    for (int i = 0; i < columns.size(); ++i)
        if (columns[i].compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

ColumnType declaredType(const QString &declared)
{
    const QString d = declared.trimmed().toUpper();
    if (d.isEmpty())
        return ColumnType::Computed;
    // SQLite's own order of the affinity rules first, then Oracle's names
    if (d.contains(QLatin1String("INT")))
        return ColumnType::Number;
    if (d.contains(QLatin1String("CHAR")) || d.contains(QLatin1String("CLOB")) || d.contains(QLatin1String("TEXT"))
        || d.startsWith(QLatin1String("DATE")) || d.startsWith(QLatin1String("TIMESTAMP")))
        return ColumnType::Text;
    if (d.contains(QLatin1String("BLOB")) || d.contains(QLatin1String("RAW")))
        return ColumnType::Other;
    return ColumnType::Number;  // REAL, FLOAT, DOUBLE, NUMBER, NUMERIC, DECIMAL
}

QString valueText(const QVariant &value)
{
    if (value.isNull() || !value.isValid())
        return QString();
    switch (value.typeId()) {
    case QMetaType::Double: {
        const double d = value.toDouble();
        // Example: 2.0 is whole and below 1e15, so it prints as "2"; 0.5 is not whole and prints
        // with up to 15 significant digits as "0.5".
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15)
            return QString::number(static_cast<qlonglong>(d));
        return QString::number(d, 'g', 15);
    }
    case QMetaType::QByteArray:
        // Each byte becomes one Latin-1 character.
        return QString::fromLatin1(value.toByteArray());
    default:
        return value.toString();
    }
}

}  // namespace oradb
