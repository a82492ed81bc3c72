// What the benchmarks share: the demo day seeded into a temporary folder
// with the clock fixed at the fixture's "now", and plain sqlite3 access to
// it for setting up and checking outside the timing.
#pragma once

#include "common/Env.h"
#include "hisdb/hisdb.h"
#include "hisdb/seed.h"

#include <QDateTime>
#include <QStringList>
#include <QTemporaryDir>
#include <sqlite3.h>

#include <cstdio>

namespace bench {

inline sqlite3 *g_db = nullptr;

// The first value of a statement's first row, or empty.
inline QString one(const QString &sql)
{
    sqlite3_stmt *st = nullptr;
    QString out;
    if (sqlite3_prepare_v2(g_db, sql.toUtf8().constData(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        out = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    return out;
}

// The first column of every row.
inline QStringList column(const QString &sql)
{
    sqlite3_stmt *st = nullptr;
    QStringList out;
    if (sqlite3_prepare_v2(g_db, sql.toUtf8().constData(), -1, &st, nullptr) == SQLITE_OK)
        while (sqlite3_step(st) == SQLITE_ROW)
            out << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    return out;
}

// Runs statements; an error is printed, not fatal.
inline void exec(const QString &sql)
{
    char *err = nullptr;
    if (sqlite3_exec(g_db, sql.toUtf8().constData(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(sql), err);
        sqlite3_free(err);
    }
}

// Seeds the demo day as "demo.db" in dir, opens it as g_db and fixes the
// clocks at the fixture's "now" (returned in fixed). False after saying why.
inline bool openDemoDay(const QTemporaryDir &dir, QDateTime *fixed)
{
    hisdb::setFixedNow(QString::fromLatin1(hisdb::kFixtureNow));
    const QDateTime at =
        QDateTime::fromString(QString::fromLatin1(hisdb::kFixtureNow), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    mzpy::setClock([at] { return at; });
    *fixed = at;
    QString error;
    g_db = hisdb::open(dir.filePath(QStringLiteral("demo.db")), &error);
    if (!g_db || !hisdb::seedDemo(g_db, hisdb::SeedOptions{}, &error)) {
        std::fprintf(stderr, "demo day: %s\n", qPrintable(error));
        return false;
    }
    return true;
}

}  // namespace bench
