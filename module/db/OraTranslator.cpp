/*
 * Translates one Oracle statement into SQL for SQLite or for the server dialect, returning the
 * text, its bind names in order and whether it writes. translateOracle tokenizes the input,
 * handles COMMIT/ROLLBACK and single-procedure BEGIN ... END blocks itself, sets a FOR UPDATE
 * clause aside, runs implicitConversions and then processSeq, and finally prints with writeSql.
 * processSeq rewrites every nested group before its parent and applies the rewrites in a fixed
 * order, because each step relies on the one before: simpleRewrites renames MINUS before
 * selectRewrite splits compound queries, and selectRewrite turns ROWNUM conditions into LIMIT
 * before rownumColumns makes any ROWNUM left over into row_number(). Every rewrite reports a
 * construct it cannot handle by throwing Failure, which only the public entry point turns into a
 * DbError.
 */
#include "OraTranslator.h"

#include "OraConnection.h"
#include "OraSqlTree.h"

#include <algorithm>
#include <vector>

namespace oradb {

namespace {

using namespace sqltree;

// ---------------------------------------------------------------- rewrites

// date 'yyyy-mm-dd' and timestamp 'yyyy-mm-dd hh24:mi:ss[.ff]' → the
// arguments of to_date (fractions of a second dropped).
Seq ansiDate(QString v, bool timestamp)
{
    // A timestamp's fraction is cut at the first '.', so its length after trimming picks the
    // format: 10 characters take the date form, 16 the minutes form and 19 the seconds form.
    v = v.trimmed();
    const int dot = v.indexOf(QLatin1Char('.'));
    // A plain date literal keeps any dot, so unless it is exactly 10 characters it fails below.
    if (timestamp && dot > 0)
        v.truncate(dot);
    QString fmt;
    if (v.size() == 10)
        fmt = QStringLiteral("YYYY-MM-DD");
    else if (timestamp && v.size() == 16)
        fmt = QStringLiteral("YYYY-MM-DD HH24:MI");
    else if (timestamp && v.size() == 19)
        fmt = QStringLiteral("YYYY-MM-DD HH24:MI:SS");
    else
        fail(QStringLiteral("the date literal '%1'").arg(v));
    // The result is the argument list (value, comma, format) that becomes the Group after to_date.
    return {tok(T::String, v), tok(T::Comma, QStringLiteral(",")), tok(T::String, fmt)};
}

// Literal '' → NULL, minus → except, seq.nextval → ora_nextval('SEQ'),
// a / b → a * 1.0 / b, (a,b) in ((1,2),(3,4)) → ... in (values (1,2),(3,4)),
// date '..' → to_date('..', fmt).
void simpleRewrites(Seq &s)
{
    // Each branch that inserts or removes tokens moves i so that the loop's ++i lands on the first
    // token not yet looked at.
    for (size_t i = 0; i < s.size(); ++i) {
        Node &n = s[i];
        if (n.type == T::String && n.text.isEmpty()) {
            n = word(QStringLiteral("NULL"));
        } else if (isWord(n, QLatin1String("minus"))) {
            n.text = QStringLiteral("except");
        } else if (isOp(n, QLatin1String("/"))) {
            // "* 1.0" is inserted in front of the '/', which moves to i + 2; setting i there means
            // the loop's ++i passes the '/' and it is not rewritten twice.
            s.insert(s.begin() + i, {op(QStringLiteral("*")), tok(T::Number, QStringLiteral("1.0"))});
            i += 2;
        } else if ((isWord(n, QLatin1String("nextval")) || isWord(n, QLatin1String("currval"))) && i >= 2
                   && s[i - 1].type == T::Dot && s[i - 2].type == T::Word) {
            // b starts at the sequence name, so an optional schema before it is erased along with
            // the name and only the sequence's name reaches the call: hr.seq.nextval becomes
            // ora_nextval('SEQ'), five tokens replaced by two, and i is left on the new Group.
            size_t b = i - 2;
            const QString seqName = s[b].text.toUpper();
            if (b >= 2 && s[b - 1].type == T::Dot && s[b - 2].type == T::Word)
                b -= 2;  // schema prefix
            const QString fn = isWord(n, QLatin1String("nextval")) ? QStringLiteral("ora_nextval")
                                                                    : QStringLiteral("ora_currval");
            Seq call{word(fn), group({tok(T::String, seqName)})};
            s.erase(s.begin() + b, s.begin() + i + 1);
            s.insert(s.begin() + b, call.begin(), call.end());
            i = b + 1;
        } else if ((isWord(n, QLatin1String("date")) || isWord(n, QLatin1String("timestamp"))) && i + 1 < s.size()
                   && s[i + 1].type == T::String && !(i > 0 && s[i - 1].type == T::Dot)) {
            // ANSI literal: a date the functions read
            const bool timestamp = isWord(n, QLatin1String("timestamp"));
            // The string becomes the Group of to_date's arguments and ++i skips it; a name after a
            // Dot, such as t.date, is a column and is not rewritten.
            s[i + 1] = group(ansiDate(s[i + 1].text, timestamp));
            s[i] = word(QStringLiteral("to_date"));
            ++i;
        } else if (isWord(n, QLatin1String("in")) && i + 1 < s.size() && s[i + 1].type == T::Group) {
            Seq &g = s[i + 1].kids;
            // Only a list whose first element is itself a Group (a row) is considered: "in (select
            // ...)", "in (1, 2)" and "in ()" are left as they are.
            if (g.empty() || g[0].type != T::Group || (!g[0].kids.empty() && isWord(g[0].kids[0], QLatin1String("select"))))
                continue;
            // The list must alternate Group, Comma, Group: ((1,2),(3,4)) becomes (values
            // (1,2),(3,4)), while a list with a bare value among the rows is left alone.
            bool rows = true;
            for (size_t k = 0; k < g.size(); ++k)
                if ((k % 2 == 0 && g[k].type != T::Group) || (k % 2 == 1 && g[k].type != T::Comma))
                    rows = false;
            if (rows)
                g.insert(g.begin(), word(QStringLiteral("values")));
        }
    }
}

// Only a call is recognised (a name followed by an argument Group), and a name after a Dot is
// excluded. trunc and round count as dates here whatever their argument; the ora_date_ functions
// tell dates from numbers when they run.
bool isDateCall(const Seq &s, size_t i)
{
    static const char *const fns[] = {"trunc", "to_date", "add_months", "last_day", "round"};
    if (i + 1 >= s.size() || s[i + 1].type != T::Group || (i > 0 && s[i - 1].type == T::Dot))
        return false;
    for (const char *f : fns)
        if (isWord(s[i], QLatin1String(f)))
            return true;
    return false;
}

// '||' counts as arithmetic too, so an operand that is part of a concatenation is not taken as the
// left side of a date sum.
bool isArith(const Node &n)
{
    return isOp(n, QLatin1String("+")) || isOp(n, QLatin1String("-")) || isOp(n, QLatin1String("*"))
           || isOp(n, QLatin1String("/")) || isOp(n, QLatin1String("||"));
}

// Start of a lone operand (not itself the end of a product or a sum) that
// ends just before i; i when there is none.
size_t loneOperandStart(const Seq &s, size_t i)
{
    // For "x - sysdate" the operand x starts at 0 and is returned. For "a * x + sysdate" or "a + x
    // + sysdate" the operand x follows an operator, so i is returned and the sum is not folded; a
    // Failure from primaryStart also means "no operand".
    try {
        const size_t b = primaryStart(s, i);
        if (primaryEnd(s, b) != i || (b > 0 && isArith(s[b - 1])) || (s[b].type == T::Word && isKeyword(s[b])))
            return i;
        return b;
    } catch (const Failure &) {
        return i;
    }
}

// sysdate → ora_sysdate(). An addition or subtraction with a date operand
// (sysdate, trunc(..), to_date(..), round(..), add_months(..), last_day(..))
// folds left into ora_date_add(a, b) / ora_date_sub(a, b), which know the
// dates from the numbers at run time: date ± days is a date, date - date the
// days between (with the fraction of a day), numbers add and subtract.
void dateArithmetic(Seq &s)
{
    for (size_t i = 0; i < s.size(); ++i) {
        // Only a bare sysdate is rewritten: a qualified t.sysdate is a column, and a sysdate
        // already followed by a Group is left as written.
        if (isWord(s[i], QLatin1String("sysdate")) && !(i > 0 && s[i - 1].type == T::Dot)
            && !(i + 1 < s.size() && s[i + 1].type == T::Group)) {
            s[i] = word(QStringLiteral("ora_sysdate"));
            // The empty Group makes the call ora_sysdate(), which the second pass and isDateCall
            // treat as two tokens, a name and a Group.
            s.insert(s.begin() + i + 1, group());
        }
    }
    for (size_t i = 0; i < s.size(); ++i) {
        // Every date source is two tokens (name and argument Group), so acc starts as those two
        // and s[i + 1] is known to exist.
        const bool now = isWord(s[i], QLatin1String("ora_sysdate")) && i + 1 < s.size() && s[i + 1].type == T::Group;
        if (!now && !isDateCall(s, i))
            continue;
        const bool plusMinusBefore = i > 0 && (isOp(s[i - 1], QLatin1String("+")) || isOp(s[i - 1], QLatin1String("-")));
        size_t start = i;
        Seq acc{s[i], s[i + 1]};
        // With a + or - in front, the lone operand on the left becomes the first argument: "1 +
        // sysdate" turns into ora_date_add(1, ora_sysdate()).
        if (plusMinusBefore) {
            const size_t b = loneOperandStart(s, i - 1);
            if (b == i - 1)
                continue;  // part of a longer sum: left as it is
            Seq args = slice(s, b, i - 1);
            args.push_back(tok(T::Comma, QStringLiteral(",")));
            append(args, acc);
            acc = {word(isOp(s[i - 1], QLatin1String("+")) ? QStringLiteral("ora_date_add") : QStringLiteral("ora_date_sub")),
                   group(args)};
            start = b;
        } else if (i > 0 && (isOp(s[i - 1], QLatin1String("*")) || isOp(s[i - 1], QLatin1String("/")))) {
            continue;
        }
        // Folds each following "+ term" or "- term" to the left: "sysdate + 1 - x" becomes
        // ora_date_sub(ora_date_add(ora_sysdate(), 1), x). termEnd makes "sysdate + 2 * 3" pass 2
        // * 3 as one argument.
        size_t j = i + 2;
        while (j < s.size() && (isOp(s[j], QLatin1String("+")) || isOp(s[j], QLatin1String("-")))) {
            const size_t e = termEnd(s, j + 1);
            // With no term after the operator, folding stops and the operator is left in place.
            if (e == j + 1)
                break;
            Seq args = acc;
            args.push_back(tok(T::Comma, QStringLiteral(",")));
            append(args, slice(s, j + 1, e));
            acc = {word(isOp(s[j], QLatin1String("+")) ? QStringLiteral("ora_date_add") : QStringLiteral("ora_date_sub")),
                   group(args)};
            j = e;
        }
        // The span from start to j is replaced, and i is put on the last token of the replacement
        // (its Group), so scanning resumes after it.
        s.erase(s.begin() + start, s.begin() + j);
        s.insert(s.begin() + start, acc.begin(), acc.end());
        i = start + acc.size() - 1;
    }
}

// On the server ora_concat takes texts: an operand that is not a literal, a
// bind or NULL goes through to_char, which prints numbers as Oracle does.
Seq concatArgsAsText(const Seq &args)
{
    // Splits the arguments at top-level commas into one operand at a time (cur) and rebuilds the
    // list with commas between them.
    Seq out, cur;
    auto flush = [&] {
        // A single String, Bind or NULL stays as it is, and so does an operand that is already a
        // to_char(...) call; anything else is wrapped: the arguments a.x, 'y' become to_char(a.x),
        // 'y'.
        const bool plain = cur.size() == 1
                           && (cur[0].type == T::String || cur[0].type == T::Bind || isWord(cur[0], QLatin1String("null")));
        if (!out.empty())
            out.push_back(tok(T::Comma, QStringLiteral(",")));
        if (plain || (cur.size() == 2 && isWord(cur[0], QLatin1String("to_char"))))
            append(out, cur);
        else
            append(out, {word(QStringLiteral("to_char")), group(cur)});
        cur.clear();
    };
    for (const Node &n : args) {
        if (n.type == T::Comma)
            flush();
        else
            cur.push_back(n);
    }
    flush();
    return out;
}

// a || b || c → ora_concat(a, b, c): NULL operands are skipped as in Oracle.
void concatRewrite(Seq &s, Dialect dialect)
{
    for (size_t i = 0; i < s.size(); ++i) {
        if (!isOp(s[i], QLatin1String("||")))
            continue;
        // The left operand is found backwards and each "|| operand" is added going forward, so "a
        // || b || c" becomes one call with three arguments ending at the first token that is not
        // '||'.
        const size_t start = primaryStart(s, i);
        Seq args = slice(s, start, i);
        size_t j = i;
        while (j < s.size() && isOp(s[j], QLatin1String("||"))) {
            const size_t e = primaryEnd(s, j + 1);
            if (e == j + 1)
                fail(QStringLiteral("an operand after '||'"));
            args.push_back(tok(T::Comma, QStringLiteral(",")));
            append(args, slice(s, j + 1, e));
            j = e;
        }
        // Only the server dialect has its arguments converted to text; SQLite gets them unchanged.
        if (dialect == Dialect::Postgres)
            args = concatArgsAsText(args);
        Seq repl{word(QStringLiteral("ora_concat")), group(args)};
        s.erase(s.begin() + start, s.begin() + j);
        s.insert(s.begin() + start, repl.begin(), repl.end());
        // i lands on the call's Group, so the loop goes on after the call.
        i = start + 1;
    }
}


// Splits a WHERE condition into its AND-ed parts; false when it has a
// top-level OR (then the parts are not conjuncts).
bool splitConjuncts(const Seq &w, std::vector<Seq> &parts)
{
    // parts starts with one empty conjunct. An AND directly after BETWEEN belongs to it, so "x
    // between 1 and 5 and y = 2" gives two parts; ANDs and ORs inside CASE ... END or inside
    // parentheses (whole Group nodes) do not split.
    parts.assign(1, Seq());
    bool between = false;
    int caseDepth = 0;
    for (const Node &n : w) {
        if (isWord(n, QLatin1String("case")))
            ++caseDepth;
        else if (isWord(n, QLatin1String("end")) && caseDepth > 0)
            --caseDepth;
        if (caseDepth == 0) {
            if (isWord(n, QLatin1String("or")))
                return false;
            if (isWord(n, QLatin1String("between")))
                between = true;
            if (isWord(n, QLatin1String("and"))) {
                if (between) {
                    between = false;
                } else {
                    parts.emplace_back();
                    continue;
                }
            }
        }
        parts.back().push_back(n);
    }
    // An empty part comes from a leading, trailing or doubled AND.
    for (const Seq &p : parts)
        if (p.empty())
            fail(QStringLiteral("an empty condition"));
    return true;
}

// Only top-level tokens are checked: a ROWNUM inside parentheses sits in a Group's kids and is not
// seen.
bool containsRownum(const Seq &s)
{
    return std::any_of(s.begin(), s.end(), [](const Node &n) { return isWord(n, QLatin1String("rownum")); });
}
bool containsOuterMark(const Seq &s) { return std::any_of(s.begin(), s.end(), isOuterMark); }

// rownum <= N, rownum < N, rownum = 1 (or reversed) → the LIMIT expression.
Seq rownumLimit(const Seq &c)
{
    // The reversed form is turned around: "N >= rownum" reads as "rownum <= N" and "N > rownum" as
    // "rownum < N"; "=" stays, and any other operator clears o so the condition fails below.
    QString o;
    Seq value;
    if (c.size() >= 3 && isWord(c[0], QLatin1String("rownum")) && c[1].type == T::Op) {
        o = c[1].text;
        value = slice(c, 2, c.size());
    } else if (c.size() >= 3 && isWord(c.back(), QLatin1String("rownum")) && c[c.size() - 2].type == T::Op) {
        o = c[c.size() - 2].text;
        value = slice(c, 0, c.size() - 2);
        if (o == QLatin1String(">="))
            o = QStringLiteral("<=");
        else if (o == QLatin1String(">"))
            o = QStringLiteral("<");
        else if (o != QLatin1String("="))
            o.clear();
    }
    // The bound must exist and must not refer to ROWNUM itself.
    if (value.empty() || containsRownum(value))
        fail(QStringLiteral("the ROWNUM condition"));
    if (o == QLatin1String("<="))
        return {group(value)};
    if (o == QLatin1String("<")) {
        if (value.size() == 1 && value[0].type == T::Number)
            return {tok(T::Number, QString::number(std::max(0LL, value[0].text.toLongLong() - 1)))};
        return {group(value), op(QStringLiteral("-")), tok(T::Number, QStringLiteral("1"))};
    }
    // rownum = 1 gives LIMIT 1, and rownum = any other literal gives LIMIT 0; an "=" with a
    // non-literal bound fails.
    if (o == QLatin1String("=") && value.size() == 1 && value[0].type == T::Number)
        return {tok(T::Number, value[0].text.toDouble() == 1.0 ? QStringLiteral("1") : QStringLiteral("0"))};
    fail(QStringLiteral("the ROWNUM condition"));
}

// The last token of a FROM item is taken as its name: "emp e" gives E and "emp" gives EMP, while a
// subquery Group with no name after it gives an empty string. The name is upper-cased to match the
// upper-cased aliases taken from (+) conditions.
QString itemAlias(const Seq &item)
{
    if (item.empty())
        fail(QStringLiteral("an empty FROM item"));
    const Node &last = item.back();
    if (last.type == T::Word || last.type == T::QIdent)
        return last.text.toUpper();
    return QString();
}

// Whether the SELECT groups or aggregates its rows (DISTINCT, GROUP BY,
// HAVING, or an aggregate function in the select list).
bool callsAggregate(const Seq &s, size_t from, size_t to)
{
    // A Group that comes right after an aggregate's name is its call. The search also goes into
    // any Group that is not a subquery, so "(sum(x))" counts, while aggregates inside a nested
    // SELECT do not.
    static const char *const aggs[] = {"count", "sum", "max", "min", "avg", "wm_concat", "group_concat"};
    for (size_t k = from; k < to; ++k) {
        if (s[k].type != T::Group)
            continue;
        if (k > from)
            for (const char *a : aggs)
                if (isWord(s[k - 1], QLatin1String(a)))
                    return true;
        const Seq &g = s[k].kids;
        if (!g.empty() && !isWord(g[0], QLatin1String("select")) && callsAggregate(g, 0, g.size()))
            return true;
    }
    return false;
}

bool isAggregate(const Seq &m, size_t idxFrom, size_t tail, size_t end)
{
    // m[1] is the word after SELECT; a tail that does not start with ORDER starts with GROUP BY or
    // HAVING. The select list searched is from 1 up to FROM.
    if (isWordAt(m, 1, QLatin1String("distinct")) || (tail < end && !isWord(m[tail], QLatin1String("order"))))
        return true;
    return callsAggregate(m, 1, idxFrom);
}

// One SELECT of a (possibly compound) query: ROWNUM limits, (+) outer
// joins, FROM dual.
Seq rewriteSelect(Seq m, bool inCompound, Dialect dialect)
{
    const size_t end = m.size();
    size_t idxFrom = findWord(m, 1, end, QLatin1String("from"));
    size_t idxWhere = findWord(m, idxFrom, end, QLatin1String("where"));
    size_t tail = end;  // GROUP BY / HAVING / ORDER BY
    // tail is the first GROUP BY, HAVING or ORDER BY at or after the FROM, and it marks the end of
    // the WHERE and FROM slices.
    for (size_t k = std::min(idxWhere, idxFrom); k < end; ++k) {
        if ((isWord(m[k], QLatin1String("group")) || isWord(m[k], QLatin1String("order"))) && isWordAt(m, k + 1, QLatin1String("by"))) {
            tail = k;
            break;
        }
        if (isWord(m[k], QLatin1String("having"))) {
            tail = k;
            break;
        }
    }
    // After this, idxWhere and idxFrom are either end (absent) or lie before tail.
    if (idxWhere > tail)
        idxWhere = end;
    if (idxFrom > tail)
        idxFrom = end;

    Seq limit;
    std::vector<Seq> kept;
    std::vector<std::pair<QString, Seq>> outerConds;
    bool whereChanged = false;
    // Each conjunct goes to one place: a ROWNUM condition to the LIMIT, a (+) condition to its
    // table's outer join, and the rest to kept.
    if (idxWhere < end) {
        const Seq w = slice(m, idxWhere + 1, tail);
        std::vector<Seq> parts;
        const bool conj = splitConjuncts(w, parts);
        // With a top-level OR no condition can be moved out of the WHERE, so ROWNUM or (+) there
        // fails, and the whole condition is kept as one.
        if (!conj) {
            if (containsRownum(w) || containsOuterMark(w))
                fail(QStringLiteral("ROWNUM or (+) inside an OR condition"));
            kept.push_back(w);
        } else {
            for (Seq &p : parts) {
                if (containsRownum(p)) {
                    if (!limit.empty())
                        fail(QStringLiteral("a second ROWNUM condition"));
                    limit = rownumLimit(p);
                    whereChanged = true;
                } else if (containsOuterMark(p)) {
                    QString alias;
                    for (size_t k = 0; k < p.size(); ++k) {
                        if (!isOuterMark(p[k]))
                            continue;
                        // Each mark must follow alias.column, so it needs k >= 3 with a Dot at k -
                        // 2 and a name at k - 3: "e.dept = d.id(+)" gives alias D. All marks in
                        // one condition must name the same alias.
                        if (k < 3 || p[k - 2].type != T::Dot || (p[k - 3].type != T::Word && p[k - 3].type != T::QIdent))
                            fail(QStringLiteral("(+) on a column without its table alias"));
                        const QString a = p[k - 3].text.toUpper();
                        if (!alias.isEmpty() && alias != a)
                            fail(QStringLiteral("(+) on two tables in one condition"));
                        alias = a;
                    }
                    // With the marks removed, the condition becomes part of the ON clause of that
                    // alias's left join.
                    p.erase(std::remove_if(p.begin(), p.end(), isOuterMark), p.end());
                    outerConds.emplace_back(alias, p);
                    whereChanged = true;
                } else {
                    kept.push_back(p);
                }
            }
        }
    }

    Seq fromPart;
    bool fromChanged = false;
    if (idxFrom < end) {
        // The FROM list runs to the WHERE or the tail, and its items are split at top-level
        // commas.
        const size_t fromEnd = std::min(idxWhere, tail);
        Seq f = slice(m, idxFrom + 1, fromEnd);
        std::vector<Seq> items(1);
        for (const Node &n : f) {
            if (n.type == T::Comma)
                items.emplace_back();
            else
                items.back().push_back(n);
        }
        if (!outerConds.empty()) {
            if (findWord(f, 0, f.size(), QLatin1String("join")) < f.size())
                fail(QStringLiteral("(+) together with JOIN"));
            // The distinct outer-joined aliases, in order of first appearance.
            QStringList outerAliases;
            for (const auto &oc : outerConds)
                if (!outerAliases.contains(oc.first))
                    outerAliases << oc.first;
            std::vector<QString> aliases;
            for (const Seq &it : items)
                aliases.push_back(itemAlias(it));
            for (const QString &a : outerAliases)
                if (std::find(aliases.begin(), aliases.end(), a) == aliases.end())
                    fail(QStringLiteral("(+) on the unknown table alias %1").arg(a));
            // Tables that are not outer-joined come first, separated by commas on SQLite or by
            // CROSS JOIN on the server. Each outer-joined table then follows as "left join item on
            // (c1) and (c2)": "from a, b where a.id = b.id(+)" becomes "from a left join b on
            // (a.id = b.id)".
            bool first = true;
            for (size_t k = 0; k < items.size(); ++k) {
                if (outerAliases.contains(aliases[k]))
                    continue;
                // on the server a JOIN binds tighter than a comma: the
                // outer joins' conditions could not see the tables before it
                if (!first && dialect == Dialect::Postgres)
                    append(fromPart, {word(QStringLiteral("cross")), word(QStringLiteral("join"))});
                else if (!first)
                    fromPart.push_back(tok(T::Comma, QStringLiteral(",")));
                append(fromPart, items[k]);
                first = false;
            }
            // At least one table must be left to stand on the left side of the joins.
            if (first)
                fail(QStringLiteral("(+) on every table of the FROM list"));
            for (size_t k = 0; k < items.size(); ++k) {
                if (!outerAliases.contains(aliases[k]))
                    continue;
                fromPart.push_back(word(QStringLiteral("left")));
                fromPart.push_back(word(QStringLiteral("join")));
                append(fromPart, items[k]);
                fromPart.push_back(word(QStringLiteral("on")));
                bool firstCond = true;
                for (const auto &oc : outerConds) {
                    if (oc.first != aliases[k])
                        continue;
                    if (!firstCond)
                        fromPart.push_back(word(QStringLiteral("and")));
                    fromPart.push_back(group(oc.second));
                    firstCond = false;
                }
            }
            fromChanged = true;
        } else if (items.size() == 1 && items[0].size() == 1 && isWord(items[0][0], QLatin1String("dual"))
                   && std::none_of(m.begin() + 1, m.begin() + idxFrom, [](const Node &n) { return isOp(n, QLatin1String("*")); })) {
            fromChanged = true;  // SELECT without FROM: one row, as dual gives
        } else {
            fromPart = f;
        }
    }

    // With nothing changed, m is returned as it is, with its original FROM and WHERE tokens.
    if (!whereChanged && !fromChanged && limit.empty())
        return m;

    // ROWNUM limits the rows before they are grouped or counted: the rows
    // go through a limited subquery named as the table was
    if (!limit.empty() && idxFrom < end && isAggregate(m, idxFrom, tail, end)) {
        // The limited subquery stands for one table only, so outer joins, a comma or a JOIN in the
        // FROM fail.
        if (!outerConds.empty() || fromPart.empty() || std::any_of(fromPart.begin(), fromPart.end(), [](const Node &n) {
                return n.type == T::Comma || isWord(n, QLatin1String("join"));
            }))
            fail(QStringLiteral("ROWNUM with grouping over more than one table"));
        // "select count(*) from t where rownum <= 10" becomes "select count(*) from (select * from
        // t limit (10)) T"; the kept conditions go into the inner WHERE, and GROUP BY/HAVING/ORDER
        // BY stay outside.
        const QString alias = itemAlias(fromPart);
        Seq inner{word(QStringLiteral("select")), op(QStringLiteral("*")), word(QStringLiteral("from"))};
        append(inner, fromPart);
        for (size_t k = 0; k < kept.size(); ++k) {
            inner.push_back(word(k ? QStringLiteral("and") : QStringLiteral("where")));
            append(inner, kept[k]);
        }
        inner.push_back(word(QStringLiteral("limit")));
        append(inner, limit);
        Seq out = slice(m, 0, idxFrom + 1);
        out.push_back(group(inner));
        if (!alias.isEmpty())
            out.push_back(word(alias));
        append(out, slice(m, tail, end));
        // A member of a compound query is wrapped as "select * from (...)" so that its LIMIT
        // belongs to this member alone.
        if (inCompound)
            out = {word(QStringLiteral("select")), op(QStringLiteral("*")), word(QStringLiteral("from")), group(out)};
        return out;
    }

    // The select list runs up to the first of FROM, WHERE and tail. The FROM keyword is the
    // original token, and an empty fromPart (dual dropped) leaves no FROM at all.
    Seq out = slice(m, 0, std::min(idxFrom, std::min(idxWhere, tail)));
    if (idxFrom < end && !fromPart.empty()) {
        out.push_back(m[idxFrom]);
        append(out, fromPart);
    }
    // Kept parts were top-level conjuncts, so joining them again with AND and no parentheses keeps
    // their meaning; in the OR case there is just one kept part.
    if (!kept.empty()) {
        out.push_back(word(QStringLiteral("where")));
        for (size_t k = 0; k < kept.size(); ++k) {
            if (k)
                out.push_back(word(QStringLiteral("and")));
            append(out, kept[k]);
        }
    }
    append(out, slice(m, tail, end));
    // The LIMIT is appended after any GROUP BY, HAVING or ORDER BY taken from the tail.
    if (!limit.empty()) {
        out.push_back(word(QStringLiteral("limit")));
        append(out, limit);
        if (inCompound)
            out = {word(QStringLiteral("select")), op(QStringLiteral("*")), word(QStringLiteral("from")), group(out)};
    }
    return out;
}

void selectRewrite(Seq &s, Dialect dialect)
{
    // Tokens before the first SELECT, such as "insert into t", are left untouched.
    const size_t start = findWord(s, 0, s.size(), QLatin1String("select"));
    if (start == s.size())
        return;
    // members of a compound query
    std::vector<std::pair<size_t, size_t>> members;
    size_t b = start;
    // k runs up to s.size() inclusive so the last member is closed too; an ALL after the set
    // operator is skipped. MINUS has already become EXCEPT in simpleRewrites.
    for (size_t k = start; k <= s.size(); ++k) {
        if (k == s.size() || isWord(s[k], QLatin1String("union")) || isWord(s[k], QLatin1String("except"))
            || isWord(s[k], QLatin1String("intersect"))) {
            members.emplace_back(b, k);
            if (k < s.size())
                b = isWordAt(s, k + 1, QLatin1String("all")) ? k + 2 : k + 1;
        }
    }
    const bool compound = members.size() > 1;
    // Members are rewritten from the last to the first, so the positions of earlier members stay
    // valid as later ones change size.
    for (size_t mi = members.size(); mi-- > 0;) {
        const auto [mb, me] = members[mi];
        // A member that does not start with SELECT, such as a parenthesised query, is left as it
        // is.
        if (mb >= me || !isWord(s[mb], QLatin1String("select")))
            continue;
        Seq out = rewriteSelect(slice(s, mb, me), compound, dialect);
        s.erase(s.begin() + mb, s.begin() + me);
        s.insert(s.begin() + mb, out.begin(), out.end());
    }
}

// ROWNUM left as a column → row_number() over ().
void rownumColumns(Seq &s)
{
    for (size_t i = 0; i < s.size(); ++i) {
        // After selectRewrite only ROWNUM outside moved conditions is left, such as in the select
        // list; a qualified t.rownum is a column and is skipped. i += 3 passes the three inserted
        // tokens.
        if (!isWord(s[i], QLatin1String("rownum")) || (i > 0 && s[i - 1].type == T::Dot))
            continue;
        s[i] = word(QStringLiteral("row_number"));
        s.insert(s.begin() + i + 1, {group(), word(QStringLiteral("over")), group()});
        i += 3;
    }
}

// Oracle sorts NULLs as the largest value (last ascending, first
// descending), SQLite as the smallest: every ORDER BY term without a NULLS
// clause gets Oracle's.
void nullsOrderRewrite(Seq &s)
{
    for (size_t i = 0; i + 1 < s.size(); ++i) {
        if (!isWord(s[i], QLatin1String("order")) || !isWord(s[i + 1], QLatin1String("by")))
            continue;
        size_t term = i + 2;
        // The terms of each ORDER BY are split at commas up to the end, a ';', or a LIMIT, OFFSET,
        // set operator or FOR; nested groups get the same treatment through processSeq.
        for (size_t k = term; k <= s.size(); ++k) {
            const bool stop = k == s.size() || s[k].type == T::Semi || isWord(s[k], QLatin1String("limit"))
                              || isWord(s[k], QLatin1String("offset")) || isWord(s[k], QLatin1String("union"))
                              || isWord(s[k], QLatin1String("except")) || isWord(s[k], QLatin1String("intersect"))
                              || isWord(s[k], QLatin1String("for"));
            if (!stop && s[k].type != T::Comma)
                continue;
            // A non-empty term without NULLS gets "nulls last", or "nulls first" when its last
            // token is DESC: "order by a, b desc" becomes "a nulls last, b desc nulls first". k +=
            // 2 puts k back on the comma or stop token.
            if (k > term && findWord(s, term, k, QLatin1String("nulls")) == k) {
                const bool desc = isWord(s[k - 1], QLatin1String("desc"));
                s.insert(s.begin() + k, {word(QStringLiteral("nulls")), word(desc ? QStringLiteral("first")
                                                                                  : QStringLiteral("last"))});
                k += 2;
            }
            if (stop)
                break;
            term = k + 1;
        }
    }
}

// A subquery in FROM without a name gets one (the server requires it).
void subqueryAliases(Seq &s)
{
    // inFrom starts after FROM or JOIN and ends at any keyword other than AS, or at FOR. counter
    // numbers the generated names within this Seq only.
    bool inFrom = false;
    int counter = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (isWord(s[i], QLatin1String("from")) || isWord(s[i], QLatin1String("join"))) {
            inFrom = true;
            continue;
        }
        if (s[i].type == T::Word && (isKeyword(s[i]) || isWord(s[i], QLatin1String("for"))) && !isWord(s[i], QLatin1String("as")))
            inFrom = false;
        if (!inFrom || s[i].type != T::Group || s[i].kids.empty() || !isWord(s[i].kids[0], QLatin1String("select")))
            continue;
        // Only a subquery standing directly after FROM, JOIN or a comma is a FROM item.
        if (!(i > 0 && (s[i - 1].type == T::Comma || isWord(s[i - 1], QLatin1String("from")) || isWord(s[i - 1], QLatin1String("join")))))
            continue;
        // A following quoted name, AS, or non-keyword Word counts as a name. CROSS and FOR are
        // excluded by hand because isKeyword does not list them and CROSS can follow from
        // rewriteSelect's "cross join".
        const bool named = i + 1 < s.size() && (s[i + 1].type == T::QIdent || isWord(s[i + 1], QLatin1String("as"))
                                                 || (s[i + 1].type == T::Word && !isKeyword(s[i + 1])
                                                     && !isWord(s[i + 1], QLatin1String("for"))
                                                     && !isWord(s[i + 1], QLatin1String("cross"))));
        if (!named)
            s.insert(s.begin() + i + 1, word(QStringLiteral("SUBQ_%1").arg(++counter)));
    }
}

// trim, greatest and least are grammar on the server with other meanings
// (trim keeps '', greatest/least skip NULLs): the calls go to the library's
// ora_ functions, which answer as Oracle does. trim(leading/trailing/both ..
// from ..) stays as it is.
void grammarFunctions(Seq &s, Dialect dialect)
{
    // SQLite keeps its own trim, greatest and least.
    if (dialect != Dialect::Postgres)
        return;
    for (size_t i = 0; i + 1 < s.size(); ++i) {
        Node &n = s[i];
        // Only an unqualified name followed by an argument Group is a call; the (+) mark is not
        // one.
        if (n.type != T::Word || s[i + 1].type != T::Group || isOuterMark(s[i + 1]) || (i > 0 && s[i - 1].type == T::Dot))
            continue;
        if (isWord(n, QLatin1String("trim"))) {
            bool ansi = false;
            // Any of FROM, LEADING, TRAILING or BOTH among the call's top-level arguments marks
            // the ANSI form.
            for (const Node &k : s[i + 1].kids)
                ansi = ansi || isWord(k, QLatin1String("from")) || isWord(k, QLatin1String("leading"))
                       || isWord(k, QLatin1String("trailing")) || isWord(k, QLatin1String("both"));
            if (!ansi)
                n.text = QStringLiteral("ora_trim");
        } else if (isWord(n, QLatin1String("greatest")) || isWord(n, QLatin1String("least"))) {
            // greatest becomes ora_greatest and least becomes ora_least, in lower case whatever
            // the input's case.
            n.text = QStringLiteral("ora_") + n.text.toLower();
        }
    }
}

void processSeq(Seq &s, Dialect dialect)
{
    // Groups are handled first, so each rewrite of this Seq sees groups already rewritten; a (+)
    // mark is skipped and stays a one-operator Group for rewriteSelect.
    for (Node &n : s)
        if (n.type == T::Group && !isOuterMark(n))
            processSeq(n.kids, dialect);
    simpleRewrites(s);
    grammarFunctions(s, dialect);
    dateArithmetic(s);
    concatRewrite(s, dialect);
    selectRewrite(s, dialect);
    rownumColumns(s);
    nullsOrderRewrite(s);
    subqueryAliases(s);
}

// ---------------------------------------------------------------- output

int significantDigits(const QString &number)
{
    // A number with an exponent returns 0 and is always printed as written.
    if (number.contains(QLatin1Char('e'), Qt::CaseInsensitive))
        return 0;
    // Digits are counted with the point and leading zeros removed, trailing zeros included:
    // "0.00123" gives 3, and a 16-digit integer gives 16 and is quoted on SQLite.
    QString d = number;
    d.remove(QLatin1Char('.'));
    int k = 0;
    while (k < d.size() && d[k] == QLatin1Char('0'))
        ++k;
    return d.size() - k;
}

void writeSql(const Seq &s, QString &out, QStringList &binds, Dialect dialect = Dialect::Sqlite)
{
    const Node *prev = nullptr;
    for (const Node &n : s) {
        if (prev) {
            // No space goes before a comma or dot, after a dot or comma, or between a name and its
            // Group, so name, Group(a, ',', b) prints as "f(a,b)".
            const bool glue = n.type == T::Comma || n.type == T::Dot || prev->type == T::Dot || prev->type == T::Comma
                              || (n.type == T::Group && (prev->type == T::Word || prev->type == T::QIdent));
            if (!glue)
                out += QLatin1Char(' ');
        }
        switch (n.type) {
        case T::String:
            // Embedded quotes are doubled again, undoing what tokenize did.
            out += QLatin1Char('\'') + QString(n.text).replace(QLatin1Char('\''), QLatin1String("''")) + QLatin1Char('\'');
            break;
        case T::QIdent:
            out += QLatin1Char('"') + QString(n.text).replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
            break;
        case T::Bind: {
            // Each distinct bind name gets one position, numbered from 1 by first appearance, and
            // binds is shared through the recursion: :A, :B, :A prints as ?1, ?2, ?1 on SQLite or
            // $1, $2, $1 on the server.
            int idx = binds.indexOf(n.text);
            if (idx < 0) {
                binds << n.text;
                idx = binds.size() - 1;
            }
            const QString ref = QLatin1Char(dialect == Dialect::Postgres ? '$' : '?') + QString::number(idx + 1);
            // On the server a bind is wrapped in a cast to its cast value, or to text when that is
            // empty; "none" leaves it bare.
            if (dialect == Dialect::Postgres && n.cast != QLatin1String("none"))
                out += QStringLiteral("cast(%1 as %2)").arg(ref, n.cast.isEmpty() ? QStringLiteral("text") : n.cast);
            else
                out += ref;
            break;
        }
        case T::Number:
            // more digits than a double holds: SQLite keeps them only as text
            if (dialect == Dialect::Sqlite && significantDigits(n.text) > 15)
                out += QLatin1Char('\'') + n.text + QLatin1Char('\'');
            else
                out += n.text;
            break;
        case T::Group:
            out += QLatin1Char('(');
            writeSql(n.kids, out, binds, dialect);
            out += QLatin1Char(')');
            break;
        default:
            // Word, Op, Comma, Semi and Dot are printed as written.
            out += n.text;
        }
        prev = &n;
    }
}

// for update [of t.col, ...] [nowait | wait n] on the server: OF names
// tables (t.col → t); WAIT n is left to the session's lock timeout.
Seq serverLockClause(const Seq &tail)
{
    // tail starts at FOR UPDATE. "wait n" is dropped as a pair, and a Dot is dropped with the
    // token after it, so "of t.col" becomes "of t"; NOWAIT is kept.
    Seq out;
    for (size_t k = 0; k < tail.size(); ++k) {
        if (isWord(tail[k], QLatin1String("wait")) && k + 1 < tail.size() && tail[k + 1].type == T::Number) {
            ++k;
            continue;
        }
        if (tail[k].type == T::Dot && k + 1 < tail.size()) {
            ++k;  // t.col: keep t
            continue;
        }
        out.push_back(tail[k]);
    }
    return out;
}

// begin proc(args); end;  →  select proc(json_object(...)) or
// select proc(json_object('args', json_array(...))).
Translation translateBlock(Seq s, Dialect dialect)
{
    size_t i = 1;
    QString name;
    // name is overwritten at each part of a dotted name, so "begin pkg.proc(...)" calls PROC and
    // the prefix is dropped.
    while (i < s.size() && (s[i].type == T::Word || s[i].type == T::QIdent)) {
        name = s[i].text.toUpper();
        ++i;
        if (i < s.size() && s[i].type == T::Dot)
            ++i;
        else
            break;
    }
    if (name.isEmpty())
        fail(QStringLiteral("a PL/SQL block that does not call a procedure"));
    Seq args;
    if (i < s.size() && s[i].type == T::Group)
        args = s[i++].kids;
    // After the optional argument Group the tokens must be ';' then END.
    if (!(i + 1 < s.size() + 1 && i < s.size() && s[i].type == T::Semi && isWordAt(s, i + 1, QLatin1String("end"))))
        fail(QStringLiteral("a PL/SQL block that does more than call one procedure"));
    i += 2;
    // An optional name after END (as in "end proc") is skipped; trailing semicolons were removed
    // by translateOracle, so nothing may follow.
    if (i < s.size() && s[i].type == T::Word && !isKeyword(s[i]))
        ++i;  // end proc_name
    if (i != s.size())
        fail(QStringLiteral("a PL/SQL block that does more than call one procedure"));

    std::vector<Seq> list;
    if (!args.empty()) {
        list.emplace_back();
        for (const Node &n : args) {
            if (n.type == T::Comma)
                list.emplace_back();
            else
                list.back().push_back(n);
        }
    }
    bool named = false, positional = false;
    Seq inner;
    for (Seq &a : list) {
        if (a.empty())
            fail(QStringLiteral("an empty procedure argument"));
        QString argName;
        // "name => value" is a named argument: the name is upper-cased and its two tokens are
        // removed, leaving the value.
        if (a.size() >= 3 && a[0].type == T::Word && isOp(a[1], QLatin1String("=>"))) {
            argName = a[0].text.toUpper();
            a.erase(a.begin(), a.begin() + 2);
            named = true;
        } else {
            positional = true;
        }
        // Each argument value gets the same rewrites as a statement before it is wrapped.
        processSeq(a, dialect);
        if (!inner.empty())
            inner.push_back(tok(T::Comma, QStringLiteral(",")));
        if (!argName.isEmpty()) {
            inner.push_back(tok(T::String, argName));
            inner.push_back(tok(T::Comma, QStringLiteral(",")));
        }
        if (dialect == Dialect::Postgres) {
            // texts: a bind or literal as it is, numbers as written, the rest by to_char
            if (a.size() == 1 && (a[0].type == T::Bind || a[0].type == T::String || isWord(a[0], QLatin1String("null")))) {
                if (a[0].type == T::Bind)
                    a[0].cast = QStringLiteral("none");
                append(inner, {word(QStringLiteral("cast")), group({a[0], word(QStringLiteral("as")), word(QStringLiteral("text"))})});
            } else if (a.size() == 1 && a[0].type == T::Number && !a[0].text.contains(QLatin1Char('e'), Qt::CaseInsensitive)) {
                // as to_char prints it: no trailing zeros, a zero before the point
                QString v = a[0].text;
                if (v.contains(QLatin1Char('.'))) {
                    while (v.endsWith(QLatin1Char('0')))
                        v.chop(1);
                    if (v.endsWith(QLatin1Char('.')))
                        v.chop(1);
                }
                if (v.startsWith(QLatin1Char('.')))
                    v.prepend(QLatin1Char('0'));
                inner.push_back(tok(T::String, v.isEmpty() ? QStringLiteral("0") : v));
            } else {
                append(inner, {word(QStringLiteral("to_char")), group(a)});
            }
        } else {
            // On SQLite every argument goes through to_char.
            inner.push_back(word(QStringLiteral("to_char")));
            inner.push_back(group(a));
        }
    }
    if (named && positional)
        fail(QStringLiteral("procedure arguments both by position and by name"));
    const QString object = dialect == Dialect::Postgres ? QStringLiteral("json_build_object") : QStringLiteral("json_object");
    const QString array = dialect == Dialect::Postgres ? QStringLiteral("json_build_array") : QStringLiteral("json_array");
    Seq json;
    // Positional arguments give {"args": [v1, v2, ...]} and named ones give {"NAME": v, ...}; a
    // call with no arguments is neither and gets an empty object.
    if (positional) {
        json = {word(object), group({tok(T::String, QStringLiteral("args")), tok(T::Comma, QStringLiteral(",")),
                                     word(array), group(inner)})};
    } else {
        json = {word(object), group(inner)};
    }
    // The statement is "select PROC(json_object(...))", marked as a writing procedure call so the
    // caller treats it like a write.
    Seq stmt{word(QStringLiteral("select")), word(name), group(json)};
    Translation t;
    t.kind = Translation::Procedure;
    t.procedure = name;
    t.writes = true;
    QString out;
    writeSql(stmt, out, t.binds, dialect);
    t.sql = out.toUtf8();
    return t;
}

}  // namespace

Translation translateOracle(const QString &oracleSql, Dialect dialect, const ColumnTypes *columnTypes)
{
    try {
        Seq s = tokenize(oracleSql);
        // Trailing semicolons are dropped, so "x;" is accepted; a ';' left after this means more
        // than one statement, except in a BEGIN block, whose ';' is part of it.
        while (!s.empty() && s.back().type == T::Semi)
            s.pop_back();
        if (s.empty())
            fail(QStringLiteral("an empty statement"));
        Translation t;
        const bool commit = isWord(s[0], QLatin1String("commit"));
        const bool rollback = isWord(s[0], QLatin1String("rollback"));
        // COMMIT or ROLLBACK, optionally followed by WORK, gives a Translation with its kind set
        // and no SQL.
        if ((commit || rollback) && (s.size() == 1 || (s.size() == 2 && isWord(s[1], QLatin1String("work"))))) {
            t.kind = commit ? Translation::Commit : Translation::Rollback;
            return t;
        }
        if (isWord(s[0], QLatin1String("begin")))
            return translateBlock(std::move(s), dialect);
        for (const Node &n : s)
            if (n.type == T::Semi)
                fail(QStringLiteral("more than one statement"));
        // Oracle's "delete t where ..." becomes "delete from t where ...".
        if (isWord(s[0], QLatin1String("delete")) && s.size() > 1 && !isWord(s[1], QLatin1String("from")))
            s.insert(s.begin() + 1, word(QStringLiteral("from")));
        // select ... for update [of ...] [nowait | wait n]: the rows are
        // locked by taking the database's write lock for the transaction
        bool forUpdate = false;
        Seq forUpdateTail;
        if (isWord(s[0], QLatin1String("select"))) {
            // Everything from FOR UPDATE on is cut off so the rewrites do not see it; on the
            // server its converted form is appended again afterwards, and forUpdate makes the
            // statement count as a write.
            for (size_t k = 1; k + 1 < s.size(); ++k) {
                if (isWord(s[k], QLatin1String("for")) && isWord(s[k + 1], QLatin1String("update"))) {
                    // the server locks the rows themselves
                    if (dialect == Dialect::Postgres)
                        forUpdateTail = serverLockClause(slice(s, k, s.size()));
                    s.erase(s.begin() + k, s.end());
                    forUpdate = true;
                    break;
                }
            }
        }
        // implicitConversions runs on the statement's tokens as written, before any rewrite.
        implicitConversions(s, dialect, columnTypes);
        processSeq(s, dialect);
        s.insert(s.end(), forUpdateTail.begin(), forUpdateTail.end());
        QString out;
        writeSql(s, out, t.binds, dialect);
        t.sql = out.toUtf8();
        // A statement is a write unless it starts with SELECT, WITH, VALUES, EXPLAIN or a
        // parenthesised query; FOR UPDATE always makes it one.
        t.writes = !(isWord(s[0], QLatin1String("select")) || isWord(s[0], QLatin1String("with"))
                     || isWord(s[0], QLatin1String("values")) || isWord(s[0], QLatin1String("explain"))
                     || s[0].type == T::Group)
                   || forUpdate;
        return t;
    } catch (const Failure &f) {
        // Any Failure becomes a DbError that names the construct and quotes the statement with its
        // whitespace simplified.
        throw DbError(QStringLiteral("SQL could not be translated: %1 in \"%2\"").arg(f.what, oracleSql.simplified()));
    }
}

}  // namespace oradb
