/*
 * Turns the host connection's results into Row hashes. select binds each text as a positional
 * value, runs the statement through standin::HostDb, and keys every value by its upper-cased
 * column name. first and value are reads built on select. Doubles are written as the embedded
 * engine writes them.
 */
#include "FrptDb.h"

#include <cmath>

namespace frpt {

namespace {

// A value as text, numbers written as the embedded engine writes them
// (a whole real number keeps its ".0").
QString text(const QVariant &v)
{
    if (v.typeId() != QMetaType::Double)
        return v.toString();
    const double d = v.toDouble();
    // Whole doubles below 1e15 keep one decimal, so 15 becomes "15.0". Others use up to 15
    // significant digits, so 0.25 stays "0.25".
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15)
        return QString::number(d, 'f', 1);
    return QString::number(d, 'g', 15);
}

}  // namespace

bool Db::select(const char *sql, const QStringList &binds, QVector<Row> *rows)
{
    // Rows are cleared first, so a failed select leaves an empty result.
    rows->clear();
    QVariantList values;
    for (const QString &b : binds)
        values << b;
    standin::DbRows result;
    if (!m_db.run(QString::fromUtf8(sql), values, &result))
        return false;
    QStringList names;
    for (const QString &c : result.columns)
        names << c.toUpper();
    for (const QVector<QVariant> &r : result.rows) {
        Row row;
        for (int c = 0; c < names.size(); ++c) {
            row.insert(names.at(c), text(r.at(c)));
        }
        rows->append(row);
    }
    return true;
}

Row Db::first(const char *sql, const QStringList &binds, bool *found)
{
    QVector<Row> rows;
    // found is false both for no rows and for a failed query. Callers tell the two apart by
    // db.error().
    const bool ok = select(sql, binds, &rows) && !rows.isEmpty();
    if (found)
        *found = ok;
    return ok ? rows.first() : Row();
}

QString Db::value(const char *sql, const QStringList &binds)
{
    QVector<Row> rows;
    if (!select(sql, binds, &rows) || rows.isEmpty() || rows.first().isEmpty())
        return QString();
    // the only column of the statement
    return rows.first().begin().value();
}

}  // namespace frpt
