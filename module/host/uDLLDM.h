// The data module: the module's one connection (attached to the host's
// handle), the shared queries and the query operations every screen uses.
#pragma once

#include "OraConnection.h"

#include <QColor>
#include <QComboBox>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <functional>
#include <memory>

namespace mzpy {

class TBaseDLLForm;

// A data set in the manner of the forms: an SQL text with named text
// parameters, opened into rows held in memory, with a current row.
class TQuery : public QObject {
    Q_OBJECT
public:
    explicit TQuery(QObject *owner = nullptr, const QString &name = QString());

    QString sql;
    oradb::Params params;

    void setSql(const QString &text) { sql = text; }
    void setParam(const QString &name, const QVariant &value);
    void clearParams() { params.clear(); }

    // Opens the SQL on the module connection; errors reach the caller as
    // oradb::DbError. The input security check of the form the query was
    // bound to runs first.
    void open();
    void close();
    // Runs the SQL as a statement (no rows kept).
    int execSql();
    bool active() const { return m_active; }

    // Rows as the forms count them: the visible rows (all fetched rows
    // unless a filter is on).
    int recordCount() const { return filtered() ? int(m_visible.size()) : int(m_data.rows.size()); }
    bool isEmpty() const { return recordCount() == 0; }
    int recNo() const { return m_row; }     // 0-based current row, -1 when empty
    void setRecNo(int row);
    void first() { setRecNo(0); }
    void last() { setRecNo(recordCount() - 1); }
    bool next();                            // false at the end (stays on the last row)
    bool prior();
    bool eof() const { return m_eof; }

    QVariant value(const QString &field) const;           // current row; null when missing
    QString text(const QString &field) const;             // as text
    QVariant valueAt(int row, int column) const { return m_data.rows[sourceRow(row)][column]; }
    bool hasField(const QString &field) const { return m_data.columnIndex(field) >= 0; }
    // Every fetched row, the filtered-out ones too.
    const oradb::ResultSet &data() const { return m_data; }

    // Filtering in memory: the fetched rows stay, and while the filter is on
    // only those the record filter accepts are visible; row numbers
    // (recordCount, valueAt, the current row, next/prior) count visible rows.
    // Switching it on, a new filter and every open evaluate the rows again,
    // and listeners hear one change (onChanged). A paged query reads all its
    // pages while filtered, so the filter sees the whole result.
    using RecordFilter = std::function<bool(const TQuery &query, const QVector<QVariant> &row)>;
    void setRecordFilter(RecordFilter filter);
    void setFiltered(bool on);
    bool filtered() const { return m_filtered && bool(m_filter); }
    // Filtering off and the record filter removed.
    void clearFilter();
    // The fetched row behind a visible row.
    int sourceRow(int row) const { return filtered() ? m_visible[row] : row; }
    const QVector<QVariant> &rowAt(int row) const { return m_data.rows[sourceRow(row)]; }

    // Paged reading, for lists whose range can hold thousands of rows. Each
    // open reads the key of every row of the result, in the result's order,
    // and then the first page of rows; fetchMore() reads the next page by
    // its keys. The keys are the list as it stood at the open: a row another
    // station adds later waits for the next open, one that leaves the result
    // meanwhile is dropped when its page is read, and no row is read twice.
    // keyField names a column unique over the result (rows with no key are
    // not listed); totalFields are summed over the whole result with the keys
    // (total()). Statements are never left stepping between pages: each page
    // is one statement of its own, reset at once. pageSize 0: no paging.
    // Takes effect at the next open.
    void setPaging(const QString &keyField, int pageSize, const QStringList &totalFields = {});
    int pageSize() const { return m_paging.pageSize; }
    // The rows open now were read in pages, by this key.
    bool paged() const { return m_pagedOpen; }
    const QString &keyField() const { return m_inEffect.keyField; }
    // Rows of the whole result: paged, the keys still listed; else the rows read.
    int totalCount() const
    {
        return filtered() ? int(m_visible.size()) : m_pagedOpen ? int(m_keys.size()) : int(m_data.rows.size());
    }
    bool canFetchMore() const { return m_pagedOpen && !m_fetchFailed && m_data.rows.size() < m_keys.size(); }
    // Reads the next page (a page whose rows have all left reads on); returns
    // the rows appended. Errors reach the caller as oradb::DbError, after
    // which the query reads no further page until it is opened again.
    int fetchMore();
    void fetchAll();
    // Paged: the keys of the whole result (as text, in order); row i of the
    // rows read has key i.
    const QStringList &keys() const { return m_keys; }
    bool hasKey(const QString &key) const { return m_keySet.contains(key); }
    // Paged: the sum of a total field over the whole result; null when the
    // field is not totalled.
    QVariant total(const QString &field) const;

    // The form whose input security check guards this query.
    QPointer<TBaseDLLForm> checkForm;
    // Called whenever the rows change (open, close): models listen here.
    std::function<void()> onChanged;
    // Called around the rows a page appends (rows first..last).
    std::function<void(int first, int last)> onAppending;
    std::function<void()> onAppended;

private:
    void resetRows();
    void evaluateFilter();
    RecordFilter m_filter;
    bool m_filtered = false;
    QVector<int> m_visible;   // fetched rows the filter accepts, in order
    void readKeys();
    oradb::ResultSet readPage(int from);
    oradb::ResultSet m_data;
    int m_row = -1;
    bool m_active = false;
    bool m_eof = true;
    // paging: as set, and as in effect for the rows open now
    struct Paging {
        QString keyField;
        int pageSize = 0;
        QStringList totalFields;
    };
    Paging m_paging, m_inEffect;
    QStringList m_keys;                     // every key of the result, in order
    QVector<QVariant> m_keyValues;          // the same keys as read (bound as read)
    QVector<QVector<double>> m_keyTotals;   // per key: the value of each total field
    QSet<QString> m_keySet;
    bool m_fetchFailed = false;
    bool m_pagedOpen = false;
};

// Code drop-down: the entries show texts, Values holds the value of each.
class TExpandComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit TExpandComboBox(QWidget *parent = nullptr);
    QStringList Values;
    QString currentValue() const;
};

class TDLLDM : public QObject {
    Q_OBJECT
public:
    // Attaches to the host's connection handle (HisDatabase.h: an sqlite3* or
    // a HisServerDatabase record).
    explicit TDLLDM(void *databaseHandle);
    ~TDLLDM() override;

    oradb::Connection &connection();
    bool attached() const { return m_connection != nullptr; }

    TQuery *qryGeneral;
    TQuery *qryCmd;
    TQuery *QryTemp;
    TQuery *QryCmd2;
    TQuery *qryGeneral2;
    TQuery *qryGeneral3;

    // Row styles of the grids.
    QColor cxSingle{0xDD, 0xEB, 0xFD};  // 16640989
    QColor cxDouble{Qt::white};

    // Query operations with their failure contracts.
    bool DbOpen(TQuery *query, const QString &sql);
    bool DbExec(const QString &sql, bool commit);
    void DbExecText(const QString &sql);
    void DbExecParams(const QString &sql, const QString &name, const QVariant &value);
    void DbExecParams(const QString &sql, const QString &name1, const QVariant &value1,
                      const QString &name2, const QVariant &value2);
    QString DbValue(const QString &sql, bool asBlob = false);
    QString DbValueParams(const QString &sql, const oradb::Params &params, bool asBlob = false);
    void DbReopen(TQuery *query, const QString &sql);
    void DbReopenParams(TQuery *query, const QString &sql, const oradb::Params &params);
    // The same for a list read in pages (TQuery::setPaging); the query keeps
    // paging over later reopens.
    void DbReopenParamsPaged(TQuery *query, const QString &sql, const oradb::Params &params,
                             const QString &keyField, int pageSize);
    void DbRefresh(TQuery *query);
    void FillComboFromSql(QComboBox *combo, const QString &sql, bool addBlankFirst);
    bool FillCodeCombo(TExpandComboBox *combo, const QString &table, const QString &shownField,
                       const QString &valueField, const QString &condition, const QString &order,
                       bool addFirst, const QString &firstText, const QString &firstValue,
                       int indexToSelect);
    static QString NextRowValue(TQuery *query, const QString &field);

    // Stored procedure call with named inputs; returns the outputs. Errors
    // reach the caller as oradb::DbError.
    QVariantMap CallProc(const QString &name, const oradb::Params &inputs);

private:
    std::unique_ptr<oradb::Connection> m_connection;
};

// The module's data module; nullptr before start-up and after close-all.
TDLLDM *DLLDM();
// The module connection; throws oradb::DbError when there is none.
oradb::Connection &Db();

}  // namespace mzpy
