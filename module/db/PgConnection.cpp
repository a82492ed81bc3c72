// The Oracle adapter on the hospital's server (libpq): translated statements
// prepared once per text, Oracle's implicit transactions with statement-level
// rollback, procedure calls.
//
// Round trips: every statement is one pipeline (libpq pipeline mode) ended by
// one sync, so it costs one round trip whatever it carries: the BEGIN that a
// changing statement opens the transaction with, the statement's preparation
// the first time its text is seen, and inside a transaction the savepoint
// before it and its release after it. A failing statement inside a
// transaction costs one more (the rollback to its savepoint).
//
// Binds are sent untyped (the server infers each parameter's type from where
// it stands, so a text "42" binds to a bigint column as it does on the
// embedded engine); byte arrays go in binary form.
#include "HisDatabase.h"
#include "OraConnection.h"
#include "OraTranslator.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <libpq-fe.h>
#include <memory>
#include <vector>

namespace oradb {

namespace {

constexpr int kTranslationCacheSize = 4000;
constexpr int kStatementCacheSize = 200;

// Type oids of the built-in types (fixed by the server's catalog).
constexpr Oid kBool = 16, kBytea = 17, kInt8 = 20, kInt2 = 21, kInt4 = 23, kOid = 26, kFloat4 = 700, kFloat8 = 701,
              kNumeric = 1700;

ColumnType typeOfOid(Oid oid)
{
    switch (oid) {
    case kInt2:
    case kInt4:
    case kInt8:
    case kOid:
    case kNumeric:
    case kFloat4:
    case kFloat8:
        return ColumnType::Number;
    case kBytea:
        return ColumnType::Other;
    default:
        return ColumnType::Text;  // text, varchar, bpchar, dates kept as text, ...
    }
}

struct ResultDeleter {
    void operator()(PGresult *r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// A numeric value as the forms read it: integral values as whole numbers.
QVariant numericValue(const char *p, int n)
{
    const char *dot = static_cast<const char *>(std::memchr(p, '.', static_cast<size_t>(n)));
    const int intLen = dot ? static_cast<int>(dot - p) : n;
    bool fraction = false;
    for (int i = intLen + 1; i < n; ++i)
        if (p[i] != '0') {
            fraction = true;
            break;
        }
    const int digits = intLen - (n > 0 && (p[0] == '-' || p[0] == '+') ? 1 : 0);
    const bool number = intLen > 0 && p[intLen - 1] >= '0' && p[intLen - 1] <= '9';  // not NaN, Infinity
    if (!fraction && number && digits <= 18)
        return QVariant(static_cast<qlonglong>(std::strtoll(p, nullptr, 10)));
    return QVariant(std::strtod(p, nullptr));
}

QVariant cellValue(const PGresult *r, int row, int col, Oid type)
{
    if (PQgetisnull(r, row, col))
        return QVariant();
    const char *p = PQgetvalue(r, row, col);
    const int n = PQgetlength(r, row, col);
    switch (type) {
    case kInt2:
    case kInt4:
    case kInt8:
    case kOid:
        return QVariant(static_cast<qlonglong>(std::strtoll(p, nullptr, 10)));
    case kNumeric:
        return numericValue(p, n);
    case kFloat4:
    case kFloat8:
        return QVariant(std::strtod(p, nullptr));
    case kBool:
        return QVariant(static_cast<qlonglong>(p[0] == 't' ? 1 : 0));
    case kBytea: {
        size_t len = 0;
        unsigned char *bytes = PQunescapeBytea(reinterpret_cast<const unsigned char *>(p), &len);
        QByteArray b(reinterpret_cast<const char *>(bytes), static_cast<qsizetype>(len));
        PQfreemem(bytes);
        return QVariant(b);
    }
    default:
        return QVariant(QString::fromUtf8(p, n));
    }
}

// The values of one statement's binds, in the form libpq takes them.
struct Binds {
    std::vector<QByteArray> values;
    std::vector<const char *> pointers;
    std::vector<int> lengths;
    std::vector<int> formats;
};

// One command of a pipeline.
struct Command {
    enum Kind { Simple, Prepare, Execute } kind;
    QByteArray text;  // Simple, Prepare: the SQL
    QByteArray name;  // Prepare, Execute: the statement name
    int params = 0;   // Prepare: number of parameters
    const Binds *binds = nullptr;
};

const char kSavepoint[] = "SAVEPOINT oradb_statement";
const char kRelease[] = "RELEASE SAVEPOINT oradb_statement";
const char kUndo[] = "ROLLBACK TO SAVEPOINT oradb_statement; RELEASE SAVEPOINT oradb_statement";

class PgConnection final : public Connection {
public:
    PgConnection(void *record, PGconn *conn) : m_record(record), m_conn(conn)
    {
        // statement names of this adapter, apart from any other user of the connection
        m_prefix = "oradb_" + QByteArray::number(reinterpret_cast<quintptr>(this), 16) + '_';
        if (PQclientEncoding(m_conn) != pg_char_to_encoding("UTF8"))
            PQsetClientEncoding(m_conn, "UTF8");
    }

    ~PgConnection() override
    {
        // the host's connection lives on: free what this adapter prepared
        if (PQstatus(m_conn) == CONNECTION_OK && PQtransactionStatus(m_conn) == PQTRANS_IDLE) {
            for (auto it = m_statements.cbegin(); it != m_statements.cend(); ++it)
                if (it->prepared)
                    PQclear(PQexec(m_conn, ("DEALLOCATE " + it->name).constData()));
        }
    }

    ResultSet select(const QString &sql, const Params &params) override
    {
        ResultSet rs;
        run(*translation(sql), params, &rs, nullptr);
        return rs;
    }

    int execute(const QString &sql, const Params &params) override
    {
        return run(*translation(sql), params, nullptr, nullptr);
    }

    QVariantMap callProcedure(const QString &name, const Params &inputs) override
    {
        static const QRegularExpression ident(QStringLiteral("^[A-Za-z_][A-Za-z0-9_$#]*$"));
        if (!ident.match(name).hasMatch())
            throw DbError(QStringLiteral("invalid procedure name: %1").arg(name));
        QJsonObject in;
        for (const auto &p : inputs) {
            const QString v = p.second.isNull() ? QString() : p.second.toString();
            in.insert(p.first.toUpper(), v.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(v));
        }
        Translation t;
        t.kind = Translation::Procedure;
        t.procedure = name.toUpper();
        t.writes = true;
        t.sql = "select " + name.toLower().toUtf8() + "($1::json)";
        t.binds << QStringLiteral("JSON");
        const QString json = QString::fromUtf8(QJsonDocument(in).toJson(QJsonDocument::Compact));
        QVariantMap out;
        run(t, Params{{QStringLiteral("JSON"), json}}, nullptr, &out);
        return out;
    }

    void commit() override
    {
        const PGTransactionStatusType status = PQtransactionStatus(m_conn);
        if (status == PQTRANS_INERROR) {
            // the server would answer COMMIT with a silent rollback
            exec("ROLLBACK");
            throw DbError(QStringLiteral("the transaction was aborted by an error and has been rolled back"), 0,
                          QStringLiteral("25P02"));
        }
        if (status != PQTRANS_IDLE)
            exec("COMMIT");
    }

    void rollback() override
    {
        if (PQtransactionStatus(m_conn) != PQTRANS_IDLE)
            exec("ROLLBACK");
    }

    bool inTransaction() const override { return PQtransactionStatus(m_conn) != PQTRANS_IDLE; }

    ColumnType columnType(const QString &table, const QString &column) override
    {
        const Oid oid = columnOid(table, column);
        return oid == InvalidOid ? ColumnType::Computed : typeOfOid(oid);
    }

    void *nativeHandle() const override { return m_record; }

private:
    // The column types the translator reads (Oracle's text-to-number
    // conversions), from the connection's catalog cache.
    class Types final : public ColumnTypes {
    public:
        explicit Types(PgConnection *c) : m_c(c) {}
        ColumnType of(const QString &table, const QString &column) const override
        {
            return m_c->columnType(table, column);
        }
        bool isInteger(const QString &table, const QString &column) const override
        {
            const Oid oid = m_c->columnOid(table, column);
            return oid == kInt2 || oid == kInt4 || oid == kInt8;
        }

    private:
        PgConnection *m_c;
    };

    // The type oid of a table's or view's column, read once; InvalidOid when
    // there is no such column (yet: asked again next time).
    Oid columnOid(const QString &table, const QString &column)
    {
        static const QRegularExpression ident(QStringLiteral("^[A-Za-z_][A-Za-z0-9_$#]*(\\.[A-Za-z_][A-Za-z0-9_$#]*)?$"));
        if (!ident.match(table).hasMatch() || !ident.match(column).hasMatch())
            return InvalidOid;
        const QString key = table.toLower() + QLatin1Char('.') + column.toLower();
        auto it = m_columnOids.constFind(key);
        if (it != m_columnOids.constEnd())
            return it.value();
        Translation t;
        t.sql = "select a.atttypid::bigint from pg_attribute a where a.attrelid = to_regclass($1) "
                "and a.attname = lower($2) and a.attnum > 0 and not a.attisdropped";
        t.binds << QStringLiteral("T") << QStringLiteral("C");
        ResultSet rs;
        run(t, Params{{QStringLiteral("T"), table}, {QStringLiteral("C"), column}}, &rs, nullptr);
        const Oid oid = rs.rows.isEmpty() ? InvalidOid : static_cast<Oid>(rs.rows[0].value(0).toLongLong());
        if (oid != InvalidOid)
            m_columnOids.insert(key, oid);
        return oid;
    }

    struct Statement {
        QByteArray name;
        quint64 used = 0;
        bool prepared = false;
    };

    std::shared_ptr<const Translation> translation(const QString &sql)
    {
        auto it = m_translations.constFind(sql);
        if (it != m_translations.constEnd())
            return it.value();
        auto t = std::make_shared<const Translation>(translateOracle(sql, Dialect::Postgres, &m_types));
        if (m_translations.size() >= kTranslationCacheSize)
            m_translations.clear();
        m_translations.insert(sql, t);
        return t;
    }

    [[noreturn]] void throwConnectionError() const
    {
        throw DbError(QString::fromUtf8(PQerrorMessage(m_conn)).trimmed());
    }

    [[noreturn]] static void throwResultError(const PGresult *r)
    {
        const char *primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
        const char *state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
        const QString message = primary ? QString::fromUtf8(primary) : QString::fromUtf8(PQresultErrorMessage(r)).trimmed();
        throw DbError(message, 0, state ? QString::fromLatin1(state) : QString());
    }

    static bool failed(const PGresult *r)
    {
        if (!r)
            return true;
        const ExecStatusType s = PQresultStatus(r);
        return s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK;
    }

    // One statement outside pipeline mode (commit, rollback, undo).
    void exec(const char *sql)
    {
        Result r(PQexec(m_conn, sql));
        if (!r)
            throwConnectionError();
        if (failed(r.get()))
            throwResultError(r.get());
    }

    // Sends the commands as one pipeline and returns the first result of
    // each (null when none came: the connection failed).
    std::vector<Result> pipeline(const std::vector<Command> &commands)
    {
        if (PQtransactionStatus(m_conn) == PQTRANS_ACTIVE || PQpipelineStatus(m_conn) != PQ_PIPELINE_OFF)
            throw DbError(QStringLiteral("the database connection is busy with another statement"));
        if (!PQenterPipelineMode(m_conn))
            throwConnectionError();
        size_t sent = 0;
        for (const Command &c : commands) {
            int ok = 0;
            switch (c.kind) {
            case Command::Simple:
                ok = PQsendQueryParams(m_conn, c.text.constData(), 0, nullptr, nullptr, nullptr, nullptr, 0);
                break;
            case Command::Prepare:
                ok = PQsendPrepare(m_conn, c.name.constData(), c.text.constData(), c.params, nullptr);
                break;
            case Command::Execute:
                ok = PQsendQueryPrepared(m_conn, c.name.constData(), static_cast<int>(c.binds->pointers.size()),
                                         c.binds->pointers.data(), c.binds->lengths.data(), c.binds->formats.data(), 0);
                break;
            }
            if (!ok)
                break;
            ++sent;
        }
        const QString sendError = sent < commands.size() ? QString::fromUtf8(PQerrorMessage(m_conn)).trimmed() : QString();
        PQpipelineSync(m_conn);
        std::vector<Result> results;
        results.reserve(commands.size());
        for (size_t i = 0; i < sent; ++i) {
            Result first;
            while (PGresult *r = PQgetResult(m_conn)) {
                if (!first)
                    first.reset(r);
                else
                    PQclear(r);
            }
            results.push_back(std::move(first));
        }
        while (PGresult *r = PQgetResult(m_conn)) {
            const bool sync = PQresultStatus(r) == PGRES_PIPELINE_SYNC;
            PQclear(r);
            if (sync)
                break;
        }
        PQexitPipelineMode(m_conn);
        if (!sendError.isEmpty())
            throw DbError(sendError);
        return results;
    }

    static QStringView bareName(const QString &name)
    {
        QStringView n(name);
        return n.startsWith(QLatin1Char(':')) ? n.mid(1) : n;
    }

    static Binds bind(const Translation &t, const Params &params)
    {
        Binds b;
        const int n = t.binds.size();
        b.values.resize(n);
        b.pointers.assign(n, nullptr);
        b.lengths.assign(n, 0);
        b.formats.assign(n, 0);
        QHash<QString, const QVariant *> byName;
        if (params.size() > 16) {
            byName.reserve(params.size());
            for (const auto &p : params) {
                const QString key = bareName(p.first).toString().toUpper();
                if (!byName.contains(key))
                    byName.insert(key, &p.second);
            }
        }
        for (int i = 0; i < n; ++i) {
            const QString &name = t.binds[i];  // upper case
            const QVariant *value = nullptr;
            if (!byName.isEmpty()) {
                value = byName.value(name, nullptr);
            } else {
                for (const auto &p : params) {
                    if (bareName(p.first).compare(name, Qt::CaseInsensitive) == 0) {
                        value = &p.second;
                        break;
                    }
                }
            }
            if (!value)
                throw DbError(QStringLiteral("ORA-01008: not all variables bound (:%1)").arg(name));
            const QVariant &v = *value;
            if (v.isNull() || !v.isValid())
                continue;  // NULL
            QByteArray bytes;
            switch (v.typeId()) {
            case QMetaType::Double:
            case QMetaType::Float:
                bytes = QByteArray::number(v.toDouble(), 'g', 17);
                break;
            case QMetaType::Bool:
                bytes = v.toBool() ? "1" : "0";
                break;
            case QMetaType::QByteArray:
                bytes = v.toByteArray();
                b.formats[i] = 1;  // raw bytes
                break;
            default:
                bytes = v.toString().toUtf8();  // text, as the forms pass every value
            }
            if (bytes.isEmpty())
                continue;  // '' is NULL
            b.values[i] = bytes;
            b.pointers[i] = b.values[i].constData();
            b.lengths[i] = static_cast<int>(b.values[i].size());
        }
        return b;
    }

    Statement &statement(const QByteArray &sql)
    {
        auto it = m_statements.find(sql);
        if (it == m_statements.end()) {
            if (m_statements.size() >= kStatementCacheSize)
                evictOldest();
            Statement s;
            s.name = m_prefix + QByteArray::number(++m_names);
            it = m_statements.insert(sql, s);
        }
        it->used = ++m_clock;
        return *it;
    }

    void evictOldest()
    {
        auto oldest = m_statements.begin();
        for (auto it = m_statements.begin(); it != m_statements.end(); ++it)
            if (it->used < oldest->used)
                oldest = it;
        if (oldest->prepared)
            m_unprepare << oldest->name;
        m_statements.erase(oldest);
    }

    void readRows(const PGresult *r, ResultSet *rs)
    {
        const int cols = PQnfields(r);
        const int rows = PQntuples(r);
        rs->columns.clear();
        rs->types.clear();
        rs->rows.clear();
        std::vector<Oid> oids(static_cast<size_t>(cols));
        rs->types.reserve(cols);
        for (int c = 0; c < cols; ++c) {
            // unquoted names come back in lower case from the server and
            // in upper case from Oracle: read them as Oracle gives them
            const QString name = QString::fromUtf8(PQfname(r, c));
            rs->columns << (name == name.toLower() ? name.toUpper() : name);
            oids[c] = PQftype(r, c);
            // a column of a table or view: its declared type; else computed
            rs->types << (PQftable(r, c) != InvalidOid ? typeOfOid(oids[c]) : ColumnType::Computed);
        }
        rs->rows.reserve(rows);
        for (int row = 0; row < rows; ++row) {
            QVector<QVariant> values;
            values.reserve(cols);
            for (int c = 0; c < cols; ++c) {
                // a text equal to the one above shares its string
                if (oids[c] != kBytea && row > 0 && !PQgetisnull(r, row, c) && !PQgetisnull(r, row - 1, c)
                    && PQgetlength(r, row, c) == PQgetlength(r, row - 1, c)
                    && std::memcmp(PQgetvalue(r, row, c), PQgetvalue(r, row - 1, c),
                                   static_cast<size_t>(PQgetlength(r, row, c))) == 0) {
                    values.push_back(rs->rows.back().at(c));
                    continue;
                }
                values.push_back(cellValue(r, row, c, oids[c]));
            }
            rs->rows.push_back(std::move(values));
        }
    }

    // Runs one translated statement. Rows go to rs when given; a procedure's
    // outputs to out when given. Returns the number of rows changed.
    int run(const Translation &t, const Params &params, ResultSet *rs, QVariantMap *out)
    {
        if (t.kind == Translation::Commit) {
            commit();
            return 0;
        }
        if (t.kind == Translation::Rollback) {
            rollback();
            return 0;
        }
        const Binds binds = bind(t, params);
        Result result;
        for (int attempt = 0;; ++attempt) {
            try {
                result = attemptStatement(t, binds);
                break;
            } catch (const DbError &e) {
                // A statement prepared before a change of the tables it reads
                // (or dropped by a DISCARD of the host) is prepared again.
                const bool changed = e.state() == QLatin1String("0A000");
                if ((!changed && e.state() != QLatin1String("26000")) || attempt > 0)
                    throw;
                if (changed)
                    m_unprepare << m_statements.value(t.sql).name;
                m_statements.remove(t.sql);
            }
        }
        const PGresult *r = result.get();
        if (t.kind == Translation::Procedure) {
            const QByteArray text = PQntuples(r) > 0 && PQnfields(r) > 0 && !PQgetisnull(r, 0, 0)
                                        ? QByteArray(PQgetvalue(r, 0, 0), PQgetlength(r, 0, 0))
                                        : QByteArray();
            const QJsonDocument doc = QJsonDocument::fromJson(text);
            if (!doc.isObject())
                throw DbError(QStringLiteral("procedure %1 returned no result object").arg(t.procedure));
            const QJsonObject o = doc.object();
            if (out) {
                const QJsonObject outs = o.value(QStringLiteral("out")).toObject();
                for (auto it = outs.begin(); it != outs.end(); ++it) {
                    const QJsonValue v = it.value();
                    if (v.isNull() || v.isUndefined())
                        out->insert(it.key(), QVariant());
                    else if (v.isString())
                        out->insert(it.key(), v.toString());
                    else
                        out->insert(it.key(), v.toVariant());
                }
            }
            if (o.value(QStringLiteral("commit")).toBool())
                commit();
            return 1;
        }
        if (rs)
            readRows(r, rs);
        if (!t.writes)
            return 0;
        const char *n = PQcmdTuples(const_cast<PGresult *>(r));
        return n && *n ? std::atoi(n) : 0;
    }

    // One pipeline for the statement: BEGIN when it changes data and no
    // transaction is open, a savepoint around it inside one, its preparation
    // the first time. A failure undoes the statement alone; a transaction it
    // opened itself is rolled back (it holds nothing else).
    Result attemptStatement(const Translation &t, const Binds &binds)
    {
        const PGTransactionStatusType status = PQtransactionStatus(m_conn);
        if (status == PQTRANS_INERROR)
            throw DbError(QStringLiteral("the transaction was aborted by an earlier error; roll it back"), 0,
                          QStringLiteral("25P02"));
        const bool inTransaction = status != PQTRANS_IDLE;
        const bool begin = !inTransaction && t.writes;
        Statement &st = statement(t.sql);
        const QByteArray name = st.name;

        std::vector<Command> commands;
        if (begin)
            commands.push_back({Command::Simple, "BEGIN", {}, 0, nullptr});
        if (inTransaction)
            commands.push_back({Command::Simple, kSavepoint, {}, 0, nullptr});
        int prepareAt = -1;
        if (!st.prepared) {
            prepareAt = static_cast<int>(commands.size());
            commands.push_back({Command::Prepare, t.sql, name, static_cast<int>(binds.pointers.size()), nullptr});
        }
        const size_t executeAt = commands.size();
        commands.push_back({Command::Execute, {}, name, 0, &binds});
        if (inTransaction)
            commands.push_back({Command::Simple, kRelease, {}, 0, nullptr});
        // Statements dropped from the cache are freed on the server by a read
        // outside a transaction: a failing DEALLOCATE can then harm nothing.
        const size_t unprepareFrom = commands.size();
        const QList<QByteArray> unprepare = inTransaction || begin ? QList<QByteArray>() : m_unprepare;
        for (const QByteArray &u : unprepare)
            commands.push_back({Command::Simple, "DEALLOCATE " + u, {}, 0, nullptr});

        std::vector<Result> results = pipeline(commands);
        results.resize(commands.size());
        if (prepareAt >= 0 && results[prepareAt] && PQresultStatus(results[prepareAt].get()) == PGRES_COMMAND_OK)
            m_statements[t.sql].prepared = true;
        for (size_t i = unprepareFrom; i < results.size(); ++i)
            if (results[i] && PQresultStatus(results[i].get()) != PGRES_PIPELINE_ABORTED)  // freed, or gone already
                m_unprepare.removeAll(unprepare[static_cast<int>(i - unprepareFrom)]);

        // the first failure tells what went wrong; the commands after it were skipped
        size_t bad = 0;
        while (bad <= executeAt && !failed(results[bad].get()))
            ++bad;
        if (bad > executeAt)
            return std::move(results[executeAt]);

        const Result failure = std::move(results[bad]);
        if (inTransaction)
            PQclear(PQexec(m_conn, kUndo));
        else if (PQtransactionStatus(m_conn) != PQTRANS_IDLE)
            PQclear(PQexec(m_conn, "ROLLBACK"));
        if (!failure || PQresultStatus(failure.get()) == PGRES_PIPELINE_ABORTED)
            throwConnectionError();
        throwResultError(failure.get());
    }

    void *m_record;
    PGconn *m_conn;
    QByteArray m_prefix;
    QHash<QString, std::shared_ptr<const Translation>> m_translations;
    QHash<QByteArray, Statement> m_statements;
    QList<QByteArray> m_unprepare;  // evicted statements still prepared on the server
    QHash<QString, Oid> m_columnOids;
    Types m_types{this};
    quint64 m_clock = 0;
    quint64 m_names = 0;
};

}  // namespace

std::unique_ptr<Connection> attachPostgres(void *record)
{
    const HisServerDatabase *d = HisDatabaseServer(record);
    if (!d || !d->conn)
        throw DbError(QStringLiteral("no database connection"));
    if (PQstatus(d->conn) != CONNECTION_OK)
        throw DbError(QString::fromUtf8(PQerrorMessage(d->conn)).trimmed());
    return std::make_unique<PgConnection>(record, d->conn);
}

std::unique_ptr<Connection> attach(void *handle)
{
    if (!handle)
        throw DbError(QStringLiteral("no database connection"));
    if (HisDatabaseServer(handle))
        return attachPostgres(handle);
    return attachSqlite(HisDatabaseEmbedded(handle));
}

}  // namespace oradb
