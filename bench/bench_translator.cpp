// Translating the module's SQL texts (the tests' corpus) for each engine,
// with the column-type lookup of a real SQLite database. Connections cache
// translations per text, so this is paid once per statement and process.
#include "OraConnection.h"
#include "OraTranslator.h"
#include "hisdb/hisdb.h"

#include <QFile>
#include <QHash>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

namespace {

// Splits the statements file into SQL texts: a line starting with "@ " opens a new statement, and
// the lines after it are joined with newlines. Blank lines and lines starting with '#', ':', '>'
// or '=' are dropped. For example, "@ a", "select 1", "# x", "from t" gives "select 1\nfrom t".
// Lines before the first marker are ignored.
QStringList corpus()
{
    QFile f(QStringLiteral(MZPY_SOURCE_DIR "/tests/sqltexts/statements.txt"));
    f.open(QIODevice::ReadOnly);
    QStringList out;
    QStringList cur;
    bool in = false;
    for (const QString &l : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'))) {
        if (l.startsWith(QLatin1String("@ "))) {
            // A marker that has no kept lines under it adds nothing.
            if (!cur.isEmpty())
                out << cur.join(QLatin1Char('\n'));
            cur.clear();
            in = true;
        } else if (in && !l.startsWith(QLatin1Char('#')) && !l.startsWith(QLatin1Char(':')) && !l.startsWith(QLatin1Char('>'))
                   && !l.startsWith(QLatin1Char('=')) && !l.trimmed().isEmpty()) {
            cur << l;
        }
    }
    // The last statement has no following marker, so it is flushed here.
    if (!cur.isEmpty())
        out << cur.join(QLatin1Char('\n'));
    return out;
}

// Column types of the fixture hospital's schema, read as the SQLite
// connection reads them.
class SchemaTypes final : public oradb::ColumnTypes {
public:
    // The file is opened inside an empty temporary directory, so hisdb::open creates it and brings
    // its schema up to date under the default OpenOptions.
    SchemaTypes()
    {
        QString err;
        m_db = hisdb::open(m_dir.path() + QStringLiteral("/his.db"), &err);
    }
    ~SchemaTypes() override { hisdb::close(m_db); }
    oradb::ColumnType of(const QString &table, const QString &column) const override
    {
        return oradb::declaredType(declared(table, column));
    }
    // Any declared type containing "INT" counts, case-insensitively: "INTEGER" and "bigint" both
    // give true.
    bool isInteger(const QString &table, const QString &column) const override
    {
        return declared(table, column).contains(QLatin1String("INT"), Qt::CaseInsensitive);
    }

private:
    // Once per table, as the connection caches it.
    QString declared(const QString &table, const QString &column) const
    {
        // Tables are keyed upper-case, so "yf_cfdl00" and "YF_CFDL00" share one cache entry.
        auto it = m_tables.constFind(table.toUpper());
        if (it == m_tables.constEnd()) {
            QHash<QString, QString> cols;
            sqlite3_stmt *st = nullptr;
            sqlite3_prepare_v2(m_db, "select upper(name), type from pragma_table_info(?1)", -1, &st, nullptr);
            const QByteArray t = table.toUtf8();
            sqlite3_bind_text(st, 1, t.constData(), t.size(), SQLITE_TRANSIENT);
            while (sqlite3_step(st) == SQLITE_ROW)
                cols.insert(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0))),
                            QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 1))));
            sqlite3_finalize(st);
            // A table with no columns is still cached, as an empty hash, so it is read only once.
            it = m_tables.insert(table.toUpper(), cols);
        }
        // An unknown column gives an empty string.
        return it.value().value(column.toUpper());
    }
    // This is mutable because declared() is const but fills the cache on first use.
    mutable QHash<QString, QHash<QString, QString>> m_tables;
    // m_dir is declared before m_db, so the directory exists when the constructor builds the path
    // and still exists when the destructor closes the database.
    QTemporaryDir m_dir;
    sqlite3 *m_db = nullptr;
};

void translateAll(benchmark::State &state, oradb::Dialect dialect, bool withTypes)
{
    // The corpus and the schema lookup are built before the timed loop, so only translation is
    // measured.
    const QStringList texts = corpus();
    SchemaTypes types;
    for (auto _ : state)
        for (const QString &t : texts)
            benchmark::DoNotOptimize(oradb::translateOracle(t, dialect, withTypes ? &types : nullptr));
    state.counters["statements"] = texts.size();
    // This reports a per-statement rate: iterations times the number of texts.
    state.SetItemsProcessed(state.iterations() * texts.size());
}

void BM_Translate_Sqlite(benchmark::State &s) { translateAll(s, oradb::Dialect::Sqlite, false); }
void BM_Translate_Sqlite_WithColumnTypes(benchmark::State &s) { translateAll(s, oradb::Dialect::Sqlite, true); }
void BM_Translate_Postgres_WithColumnTypes(benchmark::State &s) { translateAll(s, oradb::Dialect::Postgres, true); }

}  // namespace

BENCHMARK(BM_Translate_Sqlite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Translate_Sqlite_WithColumnTypes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Translate_Postgres_WithColumnTypes)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
