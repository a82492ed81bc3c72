// Oracle's implicit conversions, made explicit before the engine sees the
// statement: where text (a column, a bind, a literal) is compared with a
// number, Oracle converts the text to a number and fails with ORA-01722 when
// it is none. SQLite would compare them as texts and PostgreSQL refuses the
// comparison, so the text side goes through to_number(..).
//
// The side converted is the text one, never a number column: a queue read
// "CKBH00 = :CKBH00" stays on the column's index (on the server an integer
// column is compared with a bigint, not a numeric, for the same reason).
//
// On the server every bind also gets a type, since PostgreSQL cannot infer
// one inside an overloaded function or a select list: text, numeric where
// it is an operand of arithmetic, and none where the column it is compared
// with, inserted into or assigned to gives it.
#include "OraSqlTree.h"

#include <QStringList>
#include <algorithm>
#include <string>

namespace oradb {
namespace sqltree {

namespace {

struct Item {
    QString alias;  // upper case; may be empty
    QString table;  // upper case; empty for a subquery
};

struct Scope {
    std::vector<Item> items;
    const Scope *outer = nullptr;
};

bool isArith(const Node &n)
{
    return isOp(n, QLatin1String("+")) || isOp(n, QLatin1String("-")) || isOp(n, QLatin1String("*"))
           || isOp(n, QLatin1String("/"));
}

bool isStopWord(const Node &n)
{
    static const char *const words[] = {"for", "connect", "start", "with", "natural", "cross", "full", "using",
                                        "fetch", "offset", "window", "returning", "nowait", "wait", "partition"};
    if (n.type != T::Word)
        return false;
    if (isKeyword(n))
        return true;
    for (const char *w : words)
        if (isWord(n, QLatin1String(w)))
            return true;
    return false;
}

// FROM t a, (select ..) b / JOIN t a / UPDATE t a / INSERT INTO t / DELETE FROM t.
void readItems(const Seq &s, size_t k, bool list, Scope &scope)
{
    while (k < s.size()) {
        Item it;
        if (s[k].type == T::Group) {
            ++k;
        } else if ((s[k].type == T::Word && !isStopWord(s[k])) || s[k].type == T::QIdent) {
            it.table = s[k].text.toUpper();
            ++k;
            while (k + 1 < s.size() && s[k].type == T::Dot && (s[k + 1].type == T::Word || s[k + 1].type == T::QIdent)) {
                it.table = s[k + 1].text.toUpper();
                k += 2;
            }
        } else {
            return;
        }
        if (isWordAt(s, k, QLatin1String("as")))
            ++k;
        if (k < s.size() && ((s[k].type == T::Word && !isStopWord(s[k])) || s[k].type == T::QIdent))
            it.alias = s[k++].text.toUpper();
        scope.items.push_back(it);
        if (!(list && k < s.size() && s[k].type == T::Comma))
            return;
        ++k;
    }
}

Scope scopeOf(const Seq &s, const Scope *outer)
{
    Scope scope;
    scope.outer = outer;
    for (size_t k = 0; k < s.size(); ++k) {
        if (isWord(s[k], QLatin1String("from")))
            readItems(s, k + 1, true, scope);
        else if (isWord(s[k], QLatin1String("join")) || (k == 0 && isWord(s[k], QLatin1String("update")))
                 || (k == 1 && isWord(s[k], QLatin1String("into")) && isWord(s[0], QLatin1String("insert"))))
            readItems(s, k + 1, false, scope);
    }
    return scope;
}

enum class Kind { Other, Bind, Str, Num, Col, NumExpr };

struct Operand {
    size_t b = 0, e = 0;  // [b, e) in the sequence
    Kind kind = Kind::Other;
    ColumnType type = ColumnType::Computed;  // Col
    bool integer = false;                    // Col: a whole-number column
    bool numberCol() const { return kind == Kind::Col && type == ColumnType::Number; }
    bool textCol() const { return kind == Kind::Col && type == ColumnType::Text; }
    bool numeric() const { return kind == Kind::Num || kind == Kind::NumExpr || numberCol(); }
};

class Converter {
public:
    Converter(Dialect dialect, const ColumnTypes *types) : m_pg(dialect == Dialect::Postgres), m_types(types) {}

    void run(Seq &s, const Scope *outer)
    {
        const Scope scope = scopeOf(s, outer);
        for (Node &n : s)
            if (n.type == T::Group && !isOuterMark(n))
                run(n.kids, &scope);
        for (size_t i = 0; i < s.size(); ++i) {
            if (isComparison(s[i]))
                i = comparison(s, i, scope);
            else if (isWord(s[i], QLatin1String("in")) && i + 1 < s.size() && s[i + 1].type == T::Group)
                inList(s, i, scope);
        }
        if (m_pg)
            serverBinds(s);
    }

private:
    Operand classify(const Seq &s, size_t b, size_t e, const Scope &scope) const
    {
        Operand o;
        o.b = b;
        o.e = e;
        if (e == b + 1 && s[b].type == T::Bind)
            o.kind = Kind::Bind;
        else if (e == b + 1 && s[b].type == T::String && !s[b].text.isEmpty())
            o.kind = Kind::Str;
        else if (e == b + 1 && s[b].type == T::Number)
            o.kind = Kind::Num;
        else if (e == b + 2 && isOp(s[b], QLatin1String("-")) && s[b + 1].type == T::Number)
            o.kind = Kind::Num;
        else if (e == b + 2 && s[b].type == T::Word && s[b + 1].type == T::Group && isNumberFunction(s[b]))
            o.kind = Kind::NumExpr;
        else if (isColumn(s, b, e))
            column(s, b, e, scope, o);
        return o;
    }

    static bool isNumberFunction(const Node &n)
    {
        static const char *const fns[] = {"count", "sum", "avg", "length", "lengthb", "instr", "instrb", "to_number",
                                          "mod", "abs", "ceil", "floor", "sign", "months_between"};
        for (const char *f : fns)
            if (isWord(n, QLatin1String(f)))
                return true;
        return false;
    }

    static bool isColumn(const Seq &s, size_t b, size_t e)
    {
        if (b >= e || (e - b) % 2 == 0)
            return false;
        for (size_t k = b; k < e; ++k) {
            const bool name = (k - b) % 2 == 0;
            if (name && !(s[k].type == T::QIdent || (s[k].type == T::Word && !isKeyword(s[k]))))
                return false;
            if (!name && s[k].type != T::Dot)
                return false;
        }
        static const char *const pseudo[] = {"null", "sysdate", "rownum", "level", "user", "rowid"};
        for (const char *p : pseudo)
            if (isWord(s[e - 1], QLatin1String(p)))
                return false;
        return true;
    }

    void column(const Seq &s, size_t b, size_t e, const Scope &scope, Operand &o) const
    {
        o.kind = Kind::Col;
        if (!m_types)
            return;
        const QString col = s[e - 1].text.toUpper();
        const QString qual = e - b >= 3 ? s[e - 3].text.toUpper() : QString();
        for (const Scope *sc = &scope; sc; sc = sc->outer) {
            for (const Item &it : sc->items) {
                if (!qual.isEmpty()) {
                    if (it.alias != qual && !(it.alias.isEmpty() && it.table == qual))
                        continue;
                    if (!it.table.isEmpty()) {
                        o.type = m_types->of(it.table, col);
                        o.integer = o.type == ColumnType::Number && m_types->isInteger(it.table, col);
                    }
                    return;
                }
                if (it.table.isEmpty())
                    continue;
                const ColumnType t = m_types->of(it.table, col);
                if (t != ColumnType::Computed) {
                    o.type = t;
                    o.integer = t == ColumnType::Number && m_types->isInteger(it.table, col);
                    return;
                }
            }
        }
    }

    // A lone operand ending just before i (its (+) mark included), or none.
    bool leftOperand(const Seq &s, size_t i, const Scope &scope, Operand &o) const
    {
        size_t end = i;
        if (end > 0 && isOuterMark(s[end - 1]))
            --end;
        if (end == 0)
            return false;
        size_t b;
        try {
            b = primaryStart(s, end);
        } catch (const Failure &) {
            return false;
        }
        if (primaryEnd(s, b) != end)
            return false;
        if (b > 0 && isOp(s[b - 1], QLatin1String("-")) && s[b].type == T::Number
            && (b == 1 || s[b - 2].type == T::Op || s[b - 2].type == T::Comma || isKeyword(s[b - 2])))
            --b;  // a negative literal
        else if (b > 0 && isArith(s[b - 1])) {
            // the end of arithmetic: a number
            while (b > 0 && isArith(s[b - 1])) {
                if (b < 2)
                    return false;
                try {
                    b = primaryStart(s, b - 1);
                } catch (const Failure &) {
                    return false;
                }
            }
            o = Operand{b, end, Kind::NumExpr};
            return true;
        } else if (b > 0 && s[b - 1].type == T::Op && !isComparison(s[b - 1]))
            return false;
        o = classify(s, b, end, scope);
        return true;
    }

    bool rightOperand(const Seq &s, size_t i, const Scope &scope, Operand &o) const
    {
        const size_t b = i + 1;
        const size_t e = primaryEnd(s, b);
        if (e == b)
            return false;
        size_t after = e;
        if (after < s.size() && isOuterMark(s[after]))
            ++after;
        if (after < s.size() && isArith(s[after])) {
            // the start of arithmetic: a number
            size_t k = after;
            while (k < s.size() && isArith(s[k])) {
                const size_t f = primaryEnd(s, k + 1);
                if (f == k + 1)
                    return false;
                k = f;
            }
            o = Operand{b, k, Kind::NumExpr};
            return true;
        }
        if (after < s.size() && s[after].type == T::Op && !isComparison(s[after]))
            return false;
        o = classify(s, b, e, scope);
        return true;
    }

    // Replaces [o.b, o.e) with its conversion to a number; returns the
    // change in length.
    long toNumber(Seq &s, const Operand &o, const Operand &other, const QString &cmp)
    {
        // a column marked (+) stays as it is: the outer join reads the mark
        // right after the column
        if (o.e < s.size() && isOuterMark(s[o.e]))
            return 0;
        Seq repl;
        if (o.kind == Kind::Str) {
            bool ok = false;
            const QString t = s[o.b].text.trimmed();
            t.toDouble(&ok);
            if (ok && !t.contains(QLatin1Char('x'), Qt::CaseInsensitive) && !t.contains(QLatin1String("inf"), Qt::CaseInsensitive)
                && !t.contains(QLatin1String("nan"), Qt::CaseInsensitive)) {
                if (t.startsWith(QLatin1Char('-')))
                    repl = {op(QStringLiteral("-")), tok(T::Number, t.mid(1).trimmed())};
                else
                    repl = {tok(T::Number, t.startsWith(QLatin1Char('+')) ? t.mid(1) : t)};
            }
        }
        if (repl.empty()) {
            Seq arg = slice(s, o.b, o.e);
            if (o.kind == Kind::Bind)
                arg[0].cast = QStringLiteral("text");
            repl = {word(QStringLiteral("to_number")), group(arg)};
            if (m_pg && o.kind == Kind::Bind && other.numberCol() && other.integer)
                repl = integerBind(repl, cmp);
        }
        const long delta = static_cast<long>(repl.size()) - static_cast<long>(o.e - o.b);
        s.erase(s.begin() + o.b, s.begin() + o.e);
        s.insert(s.begin() + o.b, repl.begin(), repl.end());
        return delta;
    }

    // On the server a bigint column's index serves only a bigint: the
    // converted bind becomes one without changing the comparison's result
    // (col = 1.5 matches nothing, col < 1.5 is col < 2, ...).
    static Seq integerBind(const Seq &num, const QString &cmp)
    {
        const Node asBigint = word(QStringLiteral("bigint"));
        auto castOf = [&](Seq v) {
            append(v, {word(QStringLiteral("as")), asBigint});
            return Seq{word(QStringLiteral("cast")), group(v)};
        };
        auto call = [](const char *fn, const Seq &arg) { return Seq{word(QLatin1String(fn)), group(arg)}; };
        if (cmp == QLatin1String("=")) {
            Seq c{word(QStringLiteral("case")), word(QStringLiteral("when"))};
            append(c, call("pg_catalog.mod", [&] {
                       Seq a = num;
                       append(a, {tok(T::Comma, QStringLiteral(",")), tok(T::Number, QStringLiteral("1"))});
                       return a;
                   }()));
            append(c, {op(QStringLiteral("=")), tok(T::Number, QStringLiteral("0")), word(QStringLiteral("then"))});
            append(c, castOf(num));
            c.push_back(word(QStringLiteral("end")));
            return {group(c)};
        }
        if (cmp == QLatin1String("<") || cmp == QLatin1String(">="))
            return castOf(call("pg_catalog.ceil", num));
        if (cmp == QLatin1String(">") || cmp == QLatin1String("<="))
            return castOf(call("pg_catalog.floor", num));
        return num;
    }

    static QString mirrored(const QString &cmp)
    {
        if (cmp == QLatin1String("<"))
            return QStringLiteral(">");
        if (cmp == QLatin1String(">"))
            return QStringLiteral("<");
        if (cmp == QLatin1String("<="))
            return QStringLiteral(">=");
        if (cmp == QLatin1String(">="))
            return QStringLiteral("<=");
        return cmp;
    }

    // Which side of a comparison converts: the text side of text vs number.
    // Returns 0 (none), 1 (left) or 2 (right).
    static int sideToConvert(const Operand &l, const Operand &r)
    {
        auto texty = [](const Operand &o) { return o.kind == Kind::Bind || o.kind == Kind::Str || o.textCol(); };
        if (l.numeric() && texty(r))
            return 2;
        if (r.numeric() && texty(l))
            return 1;
        return 0;
    }

    size_t comparison(Seq &s, size_t i, const Scope &scope)
    {
        Operand l, r;
        if (!leftOperand(s, i, scope, l) || !rightOperand(s, i, scope, r))
            return i;
        const QString cmp = s[i].text;
        // a bind compared with anything but a literal or a bind takes the
        // other side's type on the server (converted ones are cast below)
        auto typed = [](const Operand &o) { return o.kind == Kind::Col || o.kind == Kind::Other || o.kind == Kind::NumExpr; };
        if (r.kind == Kind::Bind && typed(l))
            s[r.b].cast = QStringLiteral("none");
        if (l.kind == Kind::Bind && typed(r))
            s[l.b].cast = QStringLiteral("none");
        switch (sideToConvert(l, r)) {
        case 1: {
            const long d = toNumber(s, l, r, mirrored(cmp));
            return static_cast<size_t>(static_cast<long>(i) + d);
        }
        case 2:
            toNumber(s, r, l, cmp);
            return i;
        default:
            return i;
        }
    }

    // x [not] in (a, b, ...) with literals and binds.
    void inList(Seq &s, size_t i, const Scope &scope)
    {
        Seq &g = s[i + 1].kids;
        if (g.empty() || isWord(g[0], QLatin1String("select")))
            return;
        const size_t at = i > 0 && isWord(s[i - 1], QLatin1String("not")) ? i - 1 : i;
        Operand x;
        if (!leftOperand(s, at, scope, x))
            return;
        std::vector<Operand> items;
        for (size_t b = 0; b < g.size();) {
            size_t e = b;
            while (e < g.size() && g[e].type != T::Comma)
                ++e;
            items.push_back(classify(g, b, e, scope));
            b = e + 1;
        }
        if (x.textCol() && std::any_of(items.begin(), items.end(), [](const Operand &o) { return o.kind == Kind::Num; })) {
            toNumber(s, x, Operand(), QString());
            return;
        }
        if (!x.numeric()) {
            if (x.kind == Kind::Col || x.kind == Kind::Other)
                for (const Operand &o : items)
                    if (o.kind == Kind::Bind)
                        g[o.b].cast = QStringLiteral("none");
            return;
        }
        for (size_t k = items.size(); k-- > 0;)
            if (items[k].kind == Kind::Bind || items[k].kind == Kind::Str)
                toNumber(g, items[k], Operand(), QString());
    }

    // Server bind types at this level: numeric as an operand of arithmetic,
    // none where an insert's values or an update's assignment give one.
    void serverBinds(Seq &s)
    {
        for (size_t k = 0; k < s.size(); ++k) {
            if (s[k].type != T::Bind || !s[k].cast.isEmpty())
                continue;
            auto arith = [](const Node &n) {
                return isOp(n, QLatin1String("+")) || isOp(n, QLatin1String("-")) || isOp(n, QLatin1String("*"))
                       || isOp(n, QLatin1String("/"));
            };
            if ((k > 0 && arith(s[k - 1])) || (k + 1 < s.size() && arith(s[k + 1])))
                s[k].cast = QStringLiteral("numeric");
        }
        // the hospital database's own functions have one signature each:
        // their arguments take its types
        for (size_t k = 0; k + 1 < s.size(); ++k)
            if (s[k].type == T::Word && s[k].text.startsWith(QLatin1String("SF_"), Qt::CaseInsensitive)
                && s[k + 1].type == T::Group)
                for (size_t v = 0; v < s[k + 1].kids.size(); ++v)
                    markBare(s[k + 1].kids, v);
        // x between :A and :B: the binds take x's type
        for (size_t k = 0; k + 1 < s.size(); ++k) {
            if (!isWord(s[k], QLatin1String("between")))
                continue;
            if (s[k + 1].type == T::Bind && s[k + 1].cast.isEmpty())
                s[k + 1].cast = QStringLiteral("none");
            const size_t a = findWord(s, k + 1, s.size(), QLatin1String("and"));
            if (a + 1 < s.size() && s[a + 1].type == T::Bind && s[a + 1].cast.isEmpty())
                s[a + 1].cast = QStringLiteral("none");
        }
        if (!s.empty() && isWord(s[0], QLatin1String("insert")))
            insertSelectBinds(s);
        if (!s.empty() && isWord(s[0], QLatin1String("insert"))) {
            for (size_t k = 0; k + 1 < s.size(); ++k)
                if (isWord(s[k], QLatin1String("values")) && s[k + 1].type == T::Group)
                    for (size_t v = 0; v < s[k + 1].kids.size(); ++v)
                        markBare(s[k + 1].kids, v);
        }
        if (!s.empty() && isWord(s[0], QLatin1String("update"))) {
            const size_t set = findWord(s, 0, s.size(), QLatin1String("set"));
            const size_t where = findWord(s, set, s.size(), QLatin1String("where"));
            for (size_t k = set + 1; k < where; ++k)
                if (isOp(s[k - 1], QLatin1String("=")))
                    markBare(s, k, where);
            // COL = nvl(:X, COL): the bind as the column's type
            if (m_types && set < s.size() && s[0].type == T::Word && s.size() > 1) {
                const QString table = s[1].text.toUpper();
                for (size_t k = set + 1; k + 2 < where; ++k)
                    if ((s[k].type == T::Word || s[k].type == T::QIdent) && isOp(s[k + 1], QLatin1String("="))
                        && (k == set + 1 || s[k - 1].type == T::Comma))
                        defaultArgs(s, k + 2, m_types->of(table, s[k].text.toUpper()));
            }
        }
    }

    // nvl(:X, ..) / coalesce(:X, ..) at i stored into a column of this type:
    // its bind arguments take the type (the server cannot tell it).
    static void defaultArgs(Seq &s, size_t i, ColumnType type)
    {
        if (type != ColumnType::Number || i + 1 >= s.size() || s[i + 1].type != T::Group
            || !(isWord(s[i], QLatin1String("nvl")) || isWord(s[i], QLatin1String("coalesce"))))
            return;
        for (Node &n : s[i + 1].kids)
            if (n.type == T::Bind && n.cast.isEmpty())
                n.cast = QStringLiteral("numeric");
    }

    // insert into t (a, b) select :A, :B ...: each bind as its column's type.
    void insertSelectBinds(Seq &s) const
    {
        if (!m_types || s.size() < 5 || !isWord(s[1], QLatin1String("into")) || s[3].type != T::Group
            || !isWord(s[4], QLatin1String("select")))
            return;
        const QString table = s[2].text.toUpper();
        QStringList cols;
        for (const Node &n : s[3].kids)
            if (n.type == T::Word || n.type == T::QIdent)
                cols << n.text.toUpper();
        const size_t from = findWord(s, 5, s.size(), QLatin1String("from"));
        int item = 0;
        for (size_t k = 5; k < from; ++k) {
            if (s[k].type == T::Comma) {
                ++item;
                continue;
            }
            const bool alone = (s[k - 1].type == T::Comma || k == 5) && (k + 1 == from || s[k + 1].type == T::Comma);
            if (s[k].type == T::Bind && alone && item < cols.size() && s[k].cast.isEmpty())
                s[k].cast = m_types->of(table, cols[item]) == ColumnType::Number ? QStringLiteral("numeric")
                                                                                  : QStringLiteral("text");
        }
    }

    // A bind standing alone as one element of a comma list.
    static void markBare(Seq &s, size_t k, size_t end = std::string::npos)
    {
        if (end > s.size())
            end = s.size();
        if (s[k].type != T::Bind || !s[k].cast.isEmpty())
            return;
        const bool alone = k + 1 == end || s[k + 1].type == T::Comma;
        const bool first = k == 0 || s[k - 1].type == T::Comma || isOp(s[k - 1], QLatin1String("="));
        if (alone && first)
            s[k].cast = QStringLiteral("none");
    }

    bool m_pg;
    const ColumnTypes *m_types;
};

}  // namespace

void implicitConversions(Seq &s, Dialect dialect, const ColumnTypes *types)
{
    Converter(dialect, types).run(s, nullptr);
}

}  // namespace sqltree
}  // namespace oradb
