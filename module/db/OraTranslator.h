// Oracle SQL text → SQLite or PostgreSQL SQL text.
//
// The module's statements are Oracle SQL. This translator tokenizes them
// (string literals, quoted identifiers, comments and hints respected), builds
// a tree of parenthesised groups and rewrites the Oracle idioms into the
// engine's SQL, calling the Oracle-compatible functions the hospital
// database has under the same names on both engines (ora_sysdate,
// ora_nextval, ora_concat, ora_date_add, ora_date_sub, to_number, ...).
//
// What it rewrites:
//   sysdate                      ora_sysdate() (the database clock, as text)
//   a ± b with a date operand    ora_date_add(a, b) / ora_date_sub(a, b), folded
//                                left: date ± days, date - date in days (fractions)
//   date '2024-03-01'            to_date('2024-03-01', 'YYYY-MM-DD') (also timestamp)
//   SEQ.nextval / SEQ.currval    ora_nextval('SEQ') / ora_currval('SEQ')
//   a || b || c                  ora_concat(a, b, c): NULL operands skipped
//   '' (empty literal)           NULL
//   a / b                        a * 1.0 / b (exact division)
//   :NAME, :1                    ?1, ?2 ... (a name may repeat; text binds)
//   text compared with a number  the text side goes through to_number(..), as
//                                Oracle converts it (ORA-01722 when it is none):
//                                number column = :X → col = to_number(?1) (the
//                                column keeps its index); text column = 5 →
//                                to_number(col) = 5; column types come from the
//                                ColumnTypes lookup the connection passes
//   ROWNUM <= n, < n, = 1        LIMIT (before grouping: a limited subquery)
//   ROWNUM as a column           row_number() over ()
//   t.col(+) = ...               LEFT JOIN t ON ... (conditions with (+) move there)
//   FROM dual                    no FROM (one row)
//   delete T where ...           delete from T where ...
//   (a,b) in ((1,2),(3,4))       (a,b) in (values (1,2),(3,4))
//   minus                        except
//   order by a, b desc           order by a nulls last, b desc nulls first
//                                (Oracle's NULL order, unless the term says)
//   /*+ hints */, comments       dropped
//   select ... for update        the transaction is opened (write lock)
//   commit / rollback [work]     Commit / Rollback (any letter case, ';' and blanks)
//   begin proc(args); end;       select proc(json of the arguments), positional
//                                or "name => value"
//   number literal > 15 digits   SQLite: a text literal (a double would lose digits)
//   a subquery in FROM           named SUBQ_n when it has no name
// Everything else (nvl, decode, to_char, ...) is left to the functions.
//
// Where the server's text differs:
//   binds                        $1, $2 ... typed: cast($n as text), numeric as
//                                an operand of arithmetic, untyped where what it
//                                is compared with, inserted into, assigned to or
//                                passed to (SF_ functions) gives the type;
//                                insert .. select :X as the column's type
//   number column = :X           an integer column: col = (case when
//                                mod(n,1)=0 then cast(n as bigint) end), col < :X
//                                → col < cast(ceil(n) as bigint), ... (bigint
//                                index kept; n = to_number(:X))
//   a || b                       ora_concat(to_char(a), 'b', ...): texts
//   (+) joins                    the other tables CROSS JOINed (a JOIN binds
//                                tighter than a comma on the server)
//   for update [of t.c] [wait n] kept: for update [of t] (tables; no wait n)
//   begin proc(..); end;         select proc(json_build_object('NAME',
//                                cast($1 as text), ...)) / json_build_array
//   long number literals         kept (numeric is exact)
//   trim(x), greatest(..), least  ora_trim, ora_greatest, ora_least (grammar on
//                                the server, with other NULL rules)
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "OraConnection.h"

namespace oradb {

struct Translation {
    enum Kind {
        Statement,   // any SQL statement
        Commit,      // "commit" / "commit work"
        Rollback,    // "rollback" / "Rollback" / "RollBack" ...
        Procedure    // "begin proc(args); end;": sql is "select proc(json)"
    };
    Kind kind = Statement;
    QByteArray sql;        // the engine's text (UTF-8); binds ?1, ?2, ... or $1, $2, ...
    QStringList binds;     // upper-case bind names; binds[i] is ?(i+1)
    bool writes = false;   // changes data: open a transaction first
    QString procedure;     // Procedure: the procedure name (upper case)
};

// The engine a translation is for. Sqlite: binds ?1, ?2, ...; for update
// becomes the transaction's write lock. Postgres: binds $1, $2, ...; for
// update stays (the server locks the rows).
enum class Dialect { Sqlite, Postgres };

// The declared type of a table's column, as the connection knows it from
// the schema. Computed when the table or column is unknown. Integer: a
// whole-number column (an index the server keeps as bigint).
class ColumnTypes {
public:
    virtual ~ColumnTypes() = default;
    virtual ColumnType of(const QString &table, const QString &column) const = 0;
    virtual bool isInteger(const QString &table, const QString &column) const = 0;
};

// Translates one statement. Throws DbError when the text cannot be
// translated (the message says what and quotes the statement).
// With column types, comparisons of text with numbers get Oracle's
// conversion (see above); without, only those between literals and binds.
Translation translateOracle(const QString &oracleSql, Dialect dialect = Dialect::Sqlite,
                            const ColumnTypes *columnTypes = nullptr);

}  // namespace oradb
