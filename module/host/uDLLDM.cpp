/*
 * Holds a database result in TQuery: its rows, a current record, an optional record filter and
 * optional paging by key, with onChanged, onAppending and onAppended telling listeners when the
 * rows change. A paged open first reads every distinct key of the statement (readKeys). It then
 * reads rows one page of keys at a time (readPage), and fetchMore appends further pages on
 * request. TDLLDM owns six named queries and the attached connection. Its Db* helpers run
 * statements so that a DbError becomes either the fixed prompt followed by SilentAbort
 * (failCommand) or a fallback value, and Db() and DLLDM() reach the data module through Module().
 */
#include "uDLLDM.h"

#include "ModuleState.h"
#include "TransactionRule.h"
#include "uBaseDLLForm.h"
#include "common/Prompts.h"

namespace mzpy {

// ---------------------------------------------------------------- TQuery

TQuery::TQuery(QObject *owner, const QString &name) : QObject(owner)
{
    setObjectName(name);
}

// Names compare case-insensitively, so setting "ID" after "id" replaces that value instead of
// adding a second parameter; an unknown name is appended.
void TQuery::setParam(const QString &name, const QVariant &value)
{
    for (auto &p : params) {
        if (p.first.compare(name, Qt::CaseInsensitive) == 0) {
            p.second = value;
            return;
        }
    }
    params.append({name, value});
}

// Clears only row state. The statement, parameters, paging settings, record filter and filtered
// flag survive, so the next open runs the same way.
void TQuery::resetRows()
{
    m_active = false;
    m_data = oradb::ResultSet();
    m_row = -1;
    m_eof = true;
    m_keys.clear();
    m_keyValues.clear();
    m_keyTotals.clear();
    m_keySet.clear();
    m_fetchFailed = false;
    m_pagedOpen = false;
    m_visible.clear();
}

void TQuery::open()
{
    // The rows are replaced in one step: listeners hear of the change once,
    // when the new rows are there (or when a failure left the query closed).
    const bool had = m_active || !m_data.rows.isEmpty();
    resetRows();
    try {
        // The check runs before any statement. Its SilentAbort passes through the catch below like
        // a DbError: the query is left closed and the exception is rethrown.
        if (checkForm)
            checkForm->InputSecurityCheck();
        if (m_paging.pageSize > 0) {
            // The settings are copied, so a later setPaging cannot change how an already open
            // query reads its pages or totals.
            m_inEffect = m_paging;
            readKeys();
            m_data = readPage(0);
            m_pagedOpen = true;
        } else {
            m_data = Db().select(sql, params);
        }
    } catch (...) {
        resetRows();
        if (had && onChanged)
            onChanged();
        throw;
    }
    m_active = true;
    if (filtered()) {
        // A paged open holds only the first page at this point, so the remaining pages are read
        // before the filter runs.
        if (m_pagedOpen) {
            // the filter sees the whole result
            while (canFetchMore()) {
                const oradb::ResultSet page = readPage(m_data.rows.size());
                if (page.rows.isEmpty())
                    break;
                m_data.rows += page.rows;
            }
        }
        evaluateFilter();
    }
    // The cursor starts on the first record, or at -1 with eof set when the result (after the
    // filter) is empty.
    m_row = isEmpty() ? -1 : 0;
    m_eof = isEmpty();
    if (onChanged)
        onChanged();
}

// m_visible lists the source row indexes the filter accepts, in source order. With five rows and a
// filter accepting rows 1 and 3 it is {1, 3}.
void TQuery::evaluateFilter()
{
    m_visible.clear();
    if (!m_filter)
        return;
    for (int r = 0; r < m_data.rows.size(); ++r)
        if (m_filter(*this, m_data.rows[r]))
            m_visible.append(r);
}

void TQuery::setRecordFilter(RecordFilter filter)
{
    m_filter = std::move(filter);
    // Replacing the filter while filtering is on re-runs setFiltered(true), so the visible rows
    // and the cursor follow the new filter at once.
    if (m_filtered)
        setFiltered(true);
}

// Turning filtering on reads every page still pending so the filter sees the whole result. Either
// way the cursor returns to the first record and onChanged fires.
void TQuery::setFiltered(bool on)
{
    m_filtered = on;
    if (on && m_filter && m_pagedOpen && canFetchMore()) {
        // the pages still to read come in before the filter looks at the rows
        while (canFetchMore()) {
            const oradb::ResultSet page = readPage(m_data.rows.size());
            if (page.rows.isEmpty())
                break;
            m_data.rows += page.rows;
        }
    }
    if (filtered())
        evaluateFilter();
    else
        m_visible.clear();
    m_row = isEmpty() ? -1 : 0;
    m_eof = isEmpty();
    if (onChanged)
        onChanged();
}

void TQuery::clearFilter()
{
    // Listeners are notified and the cursor is reset only if filtering was in effect before;
    // otherwise nothing visible changes.
    const bool was = filtered();
    m_filter = nullptr;
    m_filtered = false;
    m_visible.clear();
    if (!was)
        return;
    m_row = isEmpty() ? -1 : 0;
    m_eof = isEmpty();
    if (onChanged)
        onChanged();
}

void TQuery::close()
{
    const bool was = m_active || !m_data.rows.isEmpty();
    resetRows();
    if (was && onChanged)
        onChanged();
}

void TQuery::setPaging(const QString &keyField, int pageSize, const QStringList &totalFields)
{
    m_paging.keyField = keyField.trimmed();
    // A blank key field or a size of zero or less turns paging off: ("ID", -5) gives page size 0.
    // The settings take effect at the next open.
    m_paging.pageSize = m_paging.keyField.isEmpty() ? 0 : qMax(0, pageSize);
    m_paging.totalFields = totalFields;
}

namespace {
// Page statements bind a full page of keys every time (unused ones NULL,
// which matches nothing), so a list has one statement text for all its pages.
const QString kPageAlias = QStringLiteral("TQPAGE");
const QString kPageBind = QStringLiteral("TQPAGEKEY");
}  // namespace

// Reads the key and any total fields over the whole statement. Blank keys are skipped and a
// repeated key keeps only its first row, so keys A, B, A, "" give the list {A, B}. Each kept key
// stores one total value per total field, from that first row.
void TQuery::readKeys()
{
    QString text = QStringLiteral("select ") + kPageAlias + QLatin1Char('.') + m_inEffect.keyField;
    for (const QString &f : m_inEffect.totalFields)
        text += QStringLiteral(", ") + kPageAlias + QLatin1Char('.') + f;
    text += QStringLiteral(" from (") + sql + QStringLiteral(") ") + kPageAlias;
    const oradb::ResultSet rs = Db().select(text, params);
    m_keys.reserve(rs.rows.size());
    m_keyValues.reserve(rs.rows.size());
    m_keySet.reserve(rs.rows.size());
    for (const auto &row : rs.rows) {
        const QString key = oradb::valueText(row[0]);
        if (key.isEmpty() || m_keySet.contains(key))
            continue;
        m_keys.append(key);
        m_keyValues.append(row[0]);
        m_keySet.insert(key);
        if (!m_inEffect.totalFields.isEmpty()) {
            QVector<double> values;
            values.reserve(m_inEffect.totalFields.size());
            for (int i = 0; i < m_inEffect.totalFields.size(); ++i)
                values.append(row[i + 1].toDouble());
            m_keyTotals.append(values);
        }
    }
}

oradb::ResultSet TQuery::readPage(int from)
{
    // The statement always binds pageSize key parameters, :TQPAGEKEY1 up to :TQPAGEKEYn.
    QString text = QStringLiteral("select * from (") + sql + QStringLiteral(") ") + kPageAlias + QStringLiteral(" where ")
                 + kPageAlias + QLatin1Char('.') + m_inEffect.keyField + QStringLiteral(" in (");
    for (int i = 0; i < m_inEffect.pageSize; ++i)
        text += (i ? QStringLiteral(", :") : QStringLiteral(":")) + kPageBind + QString::number(i + 1);
    text += QLatin1Char(')');
    for (;;) {
        // The last page may be short. With 25 keys, page size 10 and from 20, n is 5 and binds 6
        // to 10 carry NULL.
        const int n = qMin(m_inEffect.pageSize, int(m_keys.size()) - from);
        oradb::Params p = params;
        for (int i = 0; i < m_inEffect.pageSize; ++i)
            p.append({kPageBind + QString::number(i + 1), i < n ? m_keyValues[from + i] : QVariant()});
        oradb::ResultSet page = Db().select(text, p);
        // the rows come back in the key order of the open, whatever their
        // order has become since
        QHash<QString, int> slot;
        slot.reserve(n);
        for (int i = 0; i < n; ++i)
            slot.insert(m_keys[from + i], i);
        const int keyColumn = page.columnIndex(m_inEffect.keyField);
        // The key column is found by name in the page result; if it is absent, the page cannot be
        // ordered and a DbError is thrown.
        if (keyColumn < 0)
            throw oradb::DbError(QStringLiteral("no key column ") + m_inEffect.keyField);
        QVector<QVector<QVariant>> placed(n);
        for (auto &row : page.rows) {
            const auto it = slot.constFind(oradb::valueText(row[keyColumn]));
            // Only the first row for each key of this page is kept; later rows with the same key,
            // and rows with keys outside the page, are dropped.
            if (it != slot.constEnd() && placed[it.value()].isEmpty())
                placed[it.value()] = std::move(row);
        }
        page.rows.clear();
        // keys whose rows have left the result since the open are no longer listed
        for (int i = n - 1; i >= 0; --i) {
            if (!placed[i].isEmpty())
                continue;
            m_keySet.remove(m_keys[from + i]);
            m_keys.removeAt(from + i);
            m_keyValues.removeAt(from + i);
            if (!m_keyTotals.isEmpty())
                m_keyTotals.removeAt(from + i);
        }
        for (auto &row : placed)
            if (!row.isEmpty())
                page.rows.append(std::move(row));
        // If every key of the page has vanished but keys remain, the removals moved later keys
        // into range and the loop reads again. With page size 3 and keys A, B, C, D, a missing B
        // yields A and C, and the list becomes A, C, D.
        if (!page.rows.isEmpty() || from >= m_keys.size())
            return page;
    }
}

// Pages are addressed by the source row count. Each listed key yields exactly one row, so that
// count is also the index of the next unread key.
int TQuery::fetchMore()
{
    if (!canFetchMore())
        return 0;
    oradb::ResultSet page;
    try {
        page = readPage(m_data.rows.size());
    } catch (...) {
        // The failure is recorded in m_fetchFailed before the error propagates to the caller.
        m_fetchFailed = true;
        throw;
    }
    if (page.rows.isEmpty())
        return 0;
    const int firstSource = m_data.rows.size();
    int added = page.rows.size();
    QVector<int> accepted;
    if (filtered()) {
        for (int i = 0; i < page.rows.size(); ++i)
            if (m_filter(*this, page.rows[i]))
                accepted.append(firstSource + i);
    }
    // Listeners get the range of new record numbers before the rows arrive and a signal after.
    // With 40 records and 7 accepted rows that is onAppending(40, 46). Neither is called when
    // nothing new is visible, and the return value counts every source row added.
    const int first = recordCount();
    const int shown = filtered() ? int(accepted.size()) : added;
    if (onAppending && shown > 0)
        onAppending(first, first + shown - 1);
    m_data.rows.reserve(firstSource + added);
    for (auto &row : page.rows)
        m_data.rows.append(std::move(row));
    m_visible += accepted;
    // A query that had no records gains a current record on its first rows.
    if (m_row < 0 && !isEmpty()) {
        m_row = 0;
        m_eof = false;
    }
    if (onAppended && shown > 0)
        onAppended();
    return added;
}

void TQuery::fetchAll()
{
    // Errors from a page read propagate and stop the loop.
    while (canFetchMore())
        fetchMore();
}

// Sums the values stored by readKeys over all keys still listed, whatever pages were read or the
// filter shows. Keys dropped by readPage no longer count. A field that is not a total field, or a
// query not opened paged, gives a null QVariant.
QVariant TQuery::total(const QString &field) const
{
    for (int i = 0; i < m_inEffect.totalFields.size(); ++i) {
        if (m_inEffect.totalFields[i].compare(field, Qt::CaseInsensitive) != 0)
            continue;
        if (!m_pagedOpen)
            return QVariant();
        double sum = 0;
        for (const auto &values : m_keyTotals)
            sum += values[i];
        return sum;
    }
    return QVariant();
}

int TQuery::execSql()
{
    // Closing first clears any rows, notifying listeners if there were some. The security check
    // then runs before the statement, and the result of execute is returned.
    close();
    if (checkForm)
        checkForm->InputSecurityCheck();
    return Db().execute(sql, params);
}

void TQuery::setRecNo(int row)
{
    if (isEmpty()) {
        m_row = -1;
        m_eof = true;
        return;
    }
    // Out-of-range positions are clamped: row 12 with 10 records goes to 9, and -3 goes to 0.
    m_row = qBound(0, row, recordCount() - 1);
    m_eof = false;
}

bool TQuery::next()
{
    // At the last record the cursor stays where it is and eof is set.
    if (m_row + 1 >= recordCount()) {
        m_eof = true;
        return false;
    }
    ++m_row;
    return true;
}

bool TQuery::prior()
{
    if (m_row <= 0)
        return false;
    --m_row;
    m_eof = false;
    return true;
}

QVariant TQuery::value(const QString &field) const
{
    if (m_row < 0 || m_row >= recordCount())
        return QVariant();
    const int c = m_data.columnIndex(field);
    // With no current record or an unknown field the result is a null QVariant.
    return c < 0 ? QVariant() : m_data.rows[sourceRow(m_row)][c];
}

QString TQuery::text(const QString &field) const
{
    return oradb::valueText(value(field));
}

// ---------------------------------------------------------- TExpandComboBox

TExpandComboBox::TExpandComboBox(QWidget *parent) : QComboBox(parent) {}

QString TExpandComboBox::currentValue() const
{
    const int i = currentIndex();
    // Values runs parallel to the items; an item without a value gives an empty string.
    return (i >= 0 && i < Values.size()) ? Values[i] : QString();
}

// ------------------------------------------------------------------ TDLLDM

namespace {

// The failure contract of the Db* operations: the fixed prompt, then a silent
// abort that ends the command. The command is over, so its transaction goes
// first: the box must not wait for the pharmacist while the lock is held.
[[noreturn]] void failCommand(const QString &prompt, const oradb::DbError &e)
{
    // The rollback runs only while a write transaction is open. Its own DbError is swallowed so
    // that the prompt and the abort still follow.
    if (WriteTransactionOpen()) {
        try {
            Db().rollback();
        } catch (const oradb::DbError &) {
        }
    }
    ShowError(prompt + e.message());
    throw SilentAbort();
}

}  // namespace

TDLLDM::TDLLDM(void *databaseHandle)
{
    setObjectName(QStringLiteral("DLLDM"));
    qryGeneral = new TQuery(this, QStringLiteral("qryGeneral"));
    qryCmd = new TQuery(this, QStringLiteral("qryCmd"));
    QryTemp = new TQuery(this, QStringLiteral("QryTemp"));
    QryCmd2 = new TQuery(this, QStringLiteral("QryCmd2"));
    qryGeneral2 = new TQuery(this, QStringLiteral("qryGeneral2"));
    qryGeneral3 = new TQuery(this, QStringLiteral("qryGeneral3"));
    // The queries already exist as children of this object when a null handle throws DbError.
    if (!databaseHandle)
        throw oradb::DbError(QStringLiteral("未指定数据库连接"));
    m_connection = oradb::attach(databaseHandle);
}

TDLLDM::~TDLLDM() = default;

oradb::Connection &TDLLDM::connection()
{
    // Using the data module without an attached connection throws a DbError instead of
    // dereferencing null.
    if (!m_connection)
        throw oradb::DbError(QStringLiteral("未指定数据库连接"));
    return *m_connection;
}

// Returns true or does not return at all, because a DbError ends the command through failCommand.
// Other exceptions, such as SilentAbort from the security check, pass through unchanged.
bool TDLLDM::DbOpen(TQuery *query, const QString &sql)
{
    try {
        query->setSql(sql);
        query->open();  // closes the query first
    } catch (const oradb::DbError &e) {
        failCommand(QStringLiteral("查询语句错误！错误信息"), e);
    }
    return true;
}

bool TDLLDM::DbExec(const QString &sql, bool commit)
{
    try {
        connection().execute(sql);
        // The commit is a separate statement, run only after the main statement succeeded.
        if (commit)
            connection().execute(QStringLiteral("Commit"));
    } catch (const oradb::DbError &e) {
        failCommand(QStringLiteral("执行语句错误！错误信息"), e);
    }
    return true;
}

void TDLLDM::DbExecText(const QString &sql)
{
    DbExec(sql, false);
}

void TDLLDM::DbExecParams(const QString &sql, const QString &name, const QVariant &value)
{
    try {
        // Binds the single named value; no commit follows.
        connection().execute(sql, {{name, value}});
    } catch (const oradb::DbError &e) {
        failCommand(QStringLiteral("执行语句错误！错误信息"), e);
    }
}

void TDLLDM::DbExecParams(const QString &sql, const QString &name1, const QVariant &value1,
                          const QString &name2, const QVariant &value2)
{
    try {
        connection().execute(sql, {{name1, value1}, {name2, value2}});
    } catch (const oradb::DbError &e) {
        failCommand(QStringLiteral("执行语句错误！错误信息"), e);
    }
}

// Reads the cell at record 0, column 0. In blob mode each byte becomes one Latin-1 character with
// the same code; text values are first turned into UTF-8 bytes.
static QString firstValue(const TQuery *q, bool asBlob)
{
    if (q->isEmpty() || q->data().columns.isEmpty())
        return QString();
    const QVariant v = q->valueAt(0, 0);
    if (!asBlob)
        return oradb::valueText(v);
    // One character per byte of the column.
    const QByteArray bytes = v.typeId() == QMetaType::QByteArray ? v.toByteArray() : v.toString().toUtf8();
    return QString::fromLatin1(bytes);
}

// Parameters are cleared so earlier binds do not leak in. A DbError gives "-1", and on success
// qryGeneral stays open on the result.
QString TDLLDM::DbValue(const QString &sql, bool asBlob)
{
    try {
        qryGeneral->close();
        qryGeneral->clearParams();
        qryGeneral->setSql(sql);
        qryGeneral->open();
        return firstValue(qryGeneral, asBlob);
    } catch (const oradb::DbError &) {
        return QStringLiteral("-1");
    }
}

// Unlike DbValue, an error gives an empty string, the same as an empty result. qryGeneral is
// always closed and its parameters cleared afterwards.
QString TDLLDM::DbValueParams(const QString &sql, const oradb::Params &params, bool asBlob)
{
    QString result;
    try {
        qryGeneral->close();
        qryGeneral->setSql(sql);
        qryGeneral->params = params;
        qryGeneral->open();
        result = firstValue(qryGeneral, asBlob);
    } catch (const oradb::DbError &) {
        result.clear();
    }
    qryGeneral->close();
    qryGeneral->clearParams();
    return result;
}

// Keeps the query's current parameters. An error leaves the query closed without any prompt.
void TDLLDM::DbReopen(TQuery *query, const QString &sql)
{
    query->setSql(sql);
    try {
        query->open();
    } catch (const oradb::DbError &) {
        query->close();
    }
}

void TDLLDM::DbReopenParams(TQuery *query, const QString &sql, const oradb::Params &params)
{
    query->setSql(sql);
    query->params = params;
    try {
        query->open();
    } catch (const oradb::DbError &) {
        query->close();
    }
}

void TDLLDM::DbReopenParamsPaged(TQuery *query, const QString &sql, const oradb::Params &params,
                                 const QString &keyField, int pageSize)
{
    // The paging settings stay on the query and apply to its later opens as well.
    query->setPaging(keyField, pageSize);
    DbReopenParams(query, sql, params);
}

// Reopens with the same statement and parameters; unlike DbReopen, errors propagate to the caller.
void TDLLDM::DbRefresh(TQuery *query)
{
    if (query->sql.trimmed().isEmpty())
        return;
    query->open();
}

void TDLLDM::FillComboFromSql(QComboBox *combo, const QString &sql, bool addBlankFirst)
{
    // Lists the first column of each row. After a failed query the box holds only the blank item,
    // if one was asked for.
    qryGeneral->clearParams();
    DbReopen(qryGeneral, sql);
    combo->clear();
    if (addBlankFirst)
        combo->addItem(QString());
    for (const auto &row : qryGeneral->data().rows)
        combo->addItem(row.isEmpty() ? QString() : oradb::valueText(row[0]));
}

bool TDLLDM::FillCodeCombo(TExpandComboBox *combo, const QString &table, const QString &shownField,
                           const QString &valueField, const QString &condition, const QString &order,
                           bool addFirst, const QString &firstText, const QString &firstValue,
                           int indexToSelect)
{
    // Returns false without touching the box when a name is missing.
    if (table.isEmpty() || shownField.isEmpty() || valueField.isEmpty())
        return false;
    combo->clear();
    combo->Values.clear();
    QString sql = QStringLiteral("select ") + shownField + "," + valueField + " from " + table
                  + " where 1=1 " + condition;
    if (!order.trimmed().isEmpty())
        sql += QStringLiteral(" order by ") + order;
    qryGeneral->clearParams();
    DbReopen(qryGeneral, sql);
    if (addFirst) {
        // With no first text the leading item and its value are both blank, and firstValue is
        // ignored.
        if (firstText.isEmpty()) {
            combo->addItem(QString());
            combo->Values.append(QString());
        } else {
            combo->addItem(firstText);
            combo->Values.append(firstValue);
        }
    }
    for (const auto &row : qryGeneral->data().rows) {
        combo->addItem(row.size() > 0 ? oradb::valueText(row[0]) : QString());
        combo->Values.append(row.size() > 1 ? oradb::valueText(row[1]) : QString());
    }
    // An index past the end clears the selection (-1); a negative index leaves the selection the
    // new items gave.
    if (indexToSelect >= 0)
        combo->setCurrentIndex(indexToSelect < combo->count() ? indexToSelect : -1);
    return true;
}

// Returns the field of the record after the current one, or of the one before when the current
// record is last: with 3 records at record 2 it reads record 1. A single record gives "-1"; an
// unknown field or no current record gives an empty string.
QString TDLLDM::NextRowValue(TQuery *query, const QString &field)
{
    const int count = query->recordCount();
    if (count == 1)
        return QStringLiteral("-1");
    const int row = query->recNo();
    const int c = query->data().columnIndex(field);
    if (c < 0 || row < 0)
        return QString();
    if (row + 1 < count)
        return oradb::valueText(query->valueAt(row + 1, c));
    if (row > 0)
        return oradb::valueText(query->valueAt(row - 1, c));
    return QString();
}

QVariantMap TDLLDM::CallProc(const QString &name, const oradb::Params &inputs)
{
    // Errors from the procedure call propagate to the caller uncaught.
    return connection().callProcedure(name, inputs);
}

TDLLDM *DLLDM()
{
    return Module().dataModule;
}

oradb::Connection &Db()
{
    // Throws DbError when the data module has not been created yet.
    if (!Module().dataModule)
        throw oradb::DbError(QStringLiteral("数据模块未创建"));
    return Module().dataModule->connection();
}

}  // namespace mzpy
