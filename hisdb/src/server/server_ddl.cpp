// The server's DDL, derived from the schema modules' neutral text (the
// embedded engine's DDL as it stands). A small lexer keeps literals and
// comments apart from words; each statement is recognised by its leading
// words and rewritten for the server. What it does not know it refuses, so
// a new kind of statement in a schema module is noticed at once.
#include "hisdb/server.h"

#include "../schema_modules.h"

#include <QHash>
#include <QSet>

namespace hisdb {
namespace {

// One lexical token. Str keeps its surrounding quotes and doubled inner quotes as written, so
// text() reproduces literals unchanged.
struct Tok {
    enum Kind { Word, Str, Num, Punct } kind;
    QString text;
    QString lower() const { return text.toLower(); }
    // A case-insensitive word match; never true for a string literal with the same letters.
    bool is(const char *word) const { return kind == Word && text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0; }
    // Matches only one-character punctuation, so '|' does not match '||'.
    bool punct(char c) const { return kind == Punct && text.size() == 1 && text[0] == QLatin1Char(c); }
};
using Toks = std::vector<Tok>;

// Appends the tokens of s to out. It fails only on an open string literal, and then out keeps the
// tokens read so far.
bool lex(const QString &s, Toks *out, QString *error)
{
    int i = 0;
    const int n = s.size();
    while (i < n) {
        const QChar c = s[i];
        if (c.isSpace()) {
            ++i;
        } else if (c == QLatin1Char('-') && i + 1 < n && s[i + 1] == QLatin1Char('-')) {
            // A -- comment runs to the end of the line and is dropped.
            while (i < n && s[i] != QLatin1Char('\n'))
                ++i;
        } else if (c == QLatin1Char('\'')) {
            int j = i + 1;
            for (;;) {
                if (j >= n) {
                    *error = QStringLiteral("unterminated literal");
                    return false;
                }
                // A doubled quote inside a literal is an escaped quote and does not end it:
                // 'it''s' is one token.
                if (s[j] == QLatin1Char('\'')) {
                    if (j + 1 < n && s[j + 1] == QLatin1Char('\'')) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            out->push_back({Tok::Str, s.mid(i, j + 1 - i)});
            i = j + 1;
        } else if (c.isLetter() || c == QLatin1Char('_')) {
            int j = i + 1;
            // After the first letter or underscore, $ counts as part of a word, so V$session is
            // one Word token.
            while (j < n && (s[j].isLetterOrNumber() || s[j] == QLatin1Char('_') || s[j] == QLatin1Char('$')))
                ++j;
            out->push_back({Tok::Word, s.mid(i, j - i)});
            i = j;
        } else if (c.isDigit()) {
            int j = i + 1;
            // Numbers take digits and dots only; a sign is a separate punctuation token, and an
            // exponent letter starts a new word.
            while (j < n && (s[j].isDigit() || s[j] == QLatin1Char('.')))
                ++j;
            out->push_back({Tok::Num, s.mid(i, j - i)});
            i = j;
        } else if (c == QLatin1Char('|') && i + 1 < n && s[i + 1] == QLatin1Char('|')) {
            out->push_back({Tok::Punct, QStringLiteral("||")});
            i += 2;
        } else if ((c == QLatin1Char('<') || c == QLatin1Char('>') || c == QLatin1Char('!')) && i + 1 < n
                   && (s[i + 1] == QLatin1Char('=') || s[i + 1] == QLatin1Char('>'))) {
            // Any of <, > or ! followed by = or > becomes one token, which covers <=, >=, != and
            // <>.
            out->push_back({Tok::Punct, s.mid(i, 2)});
            i += 2;
        } else {
            out->push_back({Tok::Punct, QString(c)});
            ++i;
        }
    }
    return true;
}

// Tokens back to text: a blank between tokens except around brackets,
// commas and dots.
QString text(Toks::const_iterator b, Toks::const_iterator e)
{
    QString s;
    const Tok *prev = nullptr;
    for (auto it = b; it != e; ++it) {
        const Tok &t = *it;
        if (prev) {
            // Example: count(x) stays tight because count is a word, while in (1, 2) and values
            // (1) get a blank because those keywords are listed. No blank comes before a comma, a
            // closing bracket or a dot, or after an opening bracket or a dot.
            const bool tight = t.punct(')') || t.punct(',') || t.punct('.') || prev->punct('(') || prev->punct('.')
                               || (t.punct('(') && prev->kind == Tok::Word && !prev->is("as") && !prev->is("in")
                                   && !prev->is("exists") && !prev->is("values") && !prev->is("key") && !prev->is("and")
                                   && !prev->is("or") && !prev->is("not") && !prev->is("on") && !prev->is("select")
                                   && !prev->is("when") && !prev->is("then") && !prev->is("else") && !prev->is("default"));
            if (!tight)
                s += QLatin1Char(' ');
        }
        s += t.text;
        prev = &t;
    }
    return s;
}
QString text(const Toks &t) { return text(t.begin(), t.end()); }

// Index just past the bracket group opening at `open`, or -1.
int closeOf(const Toks &t, int open)
{
    // open should index a '('; depth counts brackets from there, and -1 means the group never
    // closes within t.
    int depth = 0;
    for (int i = open; i < int(t.size()); ++i) {
        if (t[i].punct('('))
            ++depth;
        else if (t[i].punct(')') && --depth == 0)
            return i + 1;
    }
    return -1;
}

// Splits [b, e) at top-level commas.
std::vector<Toks> splitTop(const Toks &t, int b, int e)
{
    // Starts with one empty part, so an empty range gives one empty part and n top-level commas
    // give n + 1 parts; commas inside brackets stay in their part.
    std::vector<Toks> parts(1);
    int depth = 0;
    for (int i = b; i < e; ++i) {
        if (t[i].punct('('))
            ++depth;
        else if (t[i].punct(')'))
            --depth;
        if (depth == 0 && t[i].punct(',')) {
            parts.emplace_back();
            continue;
        }
        parts.back().push_back(t[i]);
    }
    return parts;
}

// Local time as YYYY-MM-DD HH24:MI:SS text, put where datetime('now','localtime') stood.
const QString kServerNow = QStringLiteral("pg_catalog.to_char(localtimestamp, 'YYYY-MM-DD HH24:MI:SS')");

// The embedded engine's function calls that views and defaults use, as the
// server says them. datetime('now','localtime') is the local time as text.
Toks serverExpressions(const Toks &in, QString *error)
{
    // Walks the tokens once and treats a word followed by '(' as a call. Known calls are renamed
    // or rebuilt; calls with no server form set error and return an empty list; every other token
    // is copied.
    Toks out;
    for (int i = 0; i < int(in.size()); ++i) {
        const Tok &t = in[i];
        const bool call = t.kind == Tok::Word && i + 1 < int(in.size()) && in[i + 1].punct('(');
        if (call && t.is("datetime")) {
            const int end = closeOf(in, i + 1);
            // The arguments are compared as rejoined text, so only these two spellings of the
            // local-time call are accepted.
            const QString args = text(in.begin() + i + 2, in.begin() + end - 1);
            if (args != QLatin1String("'now', 'localtime'") && args != QLatin1String("'now','localtime'")) {
                *error = QStringLiteral("datetime(%1) has no server form").arg(args);
                return {};
            }
            Toks now;
            QString e;
            lex(kServerNow, &now, &e);
            out.insert(out.end(), now.begin(), now.end());
            // Moves to the closing bracket, so the loop's ++i continues after it.
            i = end - 1;
        } else if (call && t.is("ifnull")) {
            out.push_back({Tok::Word, QStringLiteral("coalesce")});
        } else if (call && t.is("instr")) {
            out.push_back({Tok::Word, QStringLiteral("strpos")});
        } else if (call && t.is("group_concat")) {
            const int end = closeOf(in, i + 1);
            // group_concat(x) becomes string_agg(x, ',') and group_concat(x, sep) becomes
            // string_agg(x, sep), with both arguments rewritten recursively.
            const std::vector<Toks> args = splitTop(in, i + 2, end - 1);
            Toks inner = serverExpressions(args[0], error);
            out.push_back({Tok::Word, QStringLiteral("string_agg")});
            out.push_back({Tok::Punct, QStringLiteral("(")});
            out.insert(out.end(), inner.begin(), inner.end());
            out.push_back({Tok::Punct, QStringLiteral(",")});
            if (args.size() > 1) {
                const Toks sep = serverExpressions(args[1], error);
                out.insert(out.end(), sep.begin(), sep.end());
            } else {
                out.push_back({Tok::Str, QStringLiteral("','")});
            }
            out.push_back({Tok::Punct, QStringLiteral(")")});
            i = end - 1;
        } else if (call && (t.is("hisdb_pid_alive") || t.is("julianday") || t.is("strftime"))) {
            *error = QStringLiteral("%1() has no server form").arg(t.text);
            return {};
        } else {
            out.push_back(t);
        }
    }
    return out;
}

// An empty or unlisted type gives text; integer and int give bigint, real gives numeric and blob
// gives bytea.
QString serverType(const QString &neutral)
{
    const QString t = neutral.toLower();
    if (t == QLatin1String("integer") || t == QLatin1String("int"))
        return QStringLiteral("bigint");
    if (t == QLatin1String("numeric") || t == QLatin1String("real"))
        return QStringLiteral("numeric");
    if (t == QLatin1String("blob"))
        return QStringLiteral("bytea");
    return QStringLiteral("text");
}

bool isTypeWord(const Tok &t)
{
    static const QSet<QString> types = {QStringLiteral("integer"), QStringLiteral("int"), QStringLiteral("numeric"),
                                        QStringLiteral("real"), QStringLiteral("text"), QStringLiteral("blob")};
    return t.kind == Tok::Word && types.contains(t.lower());
}

// One column definition or table constraint.
QString serverColumn(const Toks &col, QString *error)
{
    if (col.empty())
        return {};
    static const QSet<QString> constraints = {QStringLiteral("primary"), QStringLiteral("unique"),
                                              QStringLiteral("constraint"), QStringLiteral("foreign"),
                                              QStringLiteral("check")};
    // A table constraint that starts with one of these words passes through unchanged; anything
    // else is read as NAME, optional type, rest.
    if (constraints.contains(col[0].lower()))
        return text(col);
    QString s = col[0].text;
    int i = 1;
    const bool hasType = i < int(col.size()) && isTypeWord(col[i]);
    const QString type = hasType ? col[i].lower() : QString();
    if (hasType)
        ++i;
    Toks rest(col.begin() + i, col.end());
    // autoincrement is dropped wherever it appears in the column; the identity clause below gives
    // the server its next-id behaviour.
    rest.erase(std::remove_if(rest.begin(), rest.end(), [](const Tok &t) { return t.is("autoincrement"); }), rest.end());
    // an integer primary key takes the next id when the insert gives none
    if ((type == QLatin1String("integer") || type == QLatin1String("int")) && rest.size() >= 2 && rest[0].is("primary")
        && rest[1].is("key")) {
        // Example: ID integer primary key autoincrement becomes ID bigint generated by default as
        // identity primary key. Only primary key directly after the type is rewritten; other
        // constraints follow as they stand.
        s += QStringLiteral(" bigint generated by default as identity primary key");
        rest.erase(rest.begin(), rest.begin() + 2);
    } else {
        s += QLatin1Char(' ') + serverType(type);
    }
    // Defaults and checks in the rest can hold calls such as datetime('now','localtime'), so they
    // are rewritten too.
    rest = serverExpressions(rest, error);
    if (!rest.empty())
        s += QLatin1Char(' ') + text(rest);
    return s;
}

// The first n tokens, lower-cased and joined with single blanks, so a statement is recognised by
// its leading words whatever their case.
QString lowerWords(const Toks &t, int n)
{
    QStringList w;
    for (int i = 0; i < n && i < int(t.size()); ++i)
        w << t[i].lower();
    return w.join(QLatin1Char(' '));
}

// Object names the server defines in its own module (see kServerSessions).
bool serverOnly(const QString &name)
{
    return name.compare(QLatin1String("V$session"), Qt::CaseInsensitive) == 0
           || name.compare(QLatin1String("HISDB_SEQUENCE"), Qt::CaseInsensitive) == 0;
}

// Gives the server text of one statement, an empty string for a statement the server leaves out
// (serverOnly names), or an empty string with error set.
QString serverStatement(const Toks &t, QString *error)
{
    const QString head4 = lowerWords(t, 4), head3 = lowerWords(t, 3), head2 = lowerWords(t, 2);
    if (head4 == QLatin1String("create table if not")) {
        // create table if not exists NAME ( ... )
        const QString name = t[5].text;
        if (serverOnly(name))
            return {};
        // Tokens 0 to 4 are create table if not exists, so 5 is the name and 6 must open the
        // column list. That list's closing bracket must end the statement, so anything after it is
        // refused.
        const int open = 6;
        const int end = closeOf(t, open);
        if (end < 0 || !t[open].punct('(') || end != int(t.size())) {
            *error = QStringLiteral("cannot read the table %1").arg(name);
            return {};
        }
        QStringList cols;
        for (const Toks &c : splitTop(t, open + 1, end - 1))
            cols << serverColumn(c, error);
        return QStringLiteral("create table if not exists %1 (%2)").arg(name, cols.join(QStringLiteral(", ")));
    }
    if (head3 == QLatin1String("create index if") || head4 == QLatin1String("create unique index if"))
        return text(serverExpressions(t, error));
    if (head4 == QLatin1String("insert or ignore into")) {
        const QString table = t[4].text;
        // Example: insert or ignore into HISDB_SEQUENCE(NAME, VALUE) values ('RX', 41) becomes
        // create sequence if not exists RX start with 42. Each row must be exactly ( 'NAME' ,
        // number ), five tokens.
        if (table.compare(QLatin1String("HISDB_SEQUENCE"), Qt::CaseInsensitive) == 0) {
            // (NAME, VALUE) rows -> sequences starting after VALUE
            int v = 5;
            while (v < int(t.size()) && !t[v].is("values"))
                ++v;
            QStringList seqs;
            for (const Toks &row : splitTop(t, v + 1, int(t.size()))) {
                if (row.size() != 5 || row[1].kind != Tok::Str || row[3].kind != Tok::Num) {
                    *error = QStringLiteral("cannot read the sequence row %1").arg(text(row));
                    return {};
                }
                // The outer quotes are cut off and the rest is used as the sequence name without
                // quoting.
                const QString name = row[1].text.mid(1, row[1].text.size() - 2);
                seqs << QStringLiteral("create sequence if not exists %1 start with %2").arg(name).arg(row[3].text.toLongLong() + 1);
            }
            return seqs.join(QStringLiteral(";\n"));
        }
        // Drops insert or ignore and puts insert back before into; on conflict do nothing keeps
        // the ignore behaviour on any unique conflict.
        Toks rest(t.begin() + 3, t.end());
        return QStringLiteral("insert ") + text(serverExpressions(rest, error)) + QStringLiteral(" on conflict do nothing");
    }
    if (head2 == QLatin1String("insert into"))
        return text(serverExpressions(t, error));
    if (head4 == QLatin1String("drop view if exists")) {
        if (serverOnly(t[4].text))
            return {};
        // cascade also drops the views that depend on this one, which the server would otherwise
        // refuse to do.
        return text(t) + QStringLiteral(" cascade");
    }
    if (head2 == QLatin1String("create view")) {
        if (serverOnly(t[2].text))
            return {};
        return text(serverExpressions(t, error));
    }
    if (head2 == QLatin1String("alter table") && t.size() >= 6 && t[3].is("add")) {
        // alter table T add column C type ...
        int c = 4;
        if (t[c].is("column"))
            ++c;
        const Toks col(t.begin() + c, t.end());
        // The column goes through serverColumn, so it gets the same type mapping as in create
        // table; if not exists lets the module run again.
        return QStringLiteral("alter table %1 add column if not exists %2").arg(t[2].text, serverColumn(col, error));
    }
    *error = QStringLiteral("no server form for: %1").arg(text(t).left(120));
    return {};
}

}  // namespace

QString serverDdl(const QString &neutralDdl, QString *error)
{
    QString err;
    Toks all;
    if (!lex(neutralDdl, &all, &err)) {
        if (error)
            *error = err;
        return {};
    }
    QStringList out;
    Toks stmt;
    auto flush = [&] {
        if (stmt.empty())
            return;
        // A trigger is refused before serverStatement is reached, so the message gives the reason.
        if (stmt[0].is("create") && stmt.size() > 1 && stmt[1].is("trigger"))
            err = QStringLiteral("triggers are written per engine");
        // Once err is set, no further statement is converted.
        const QString s = err.isEmpty() ? serverStatement(stmt, &err) : QString();
        if (!s.isEmpty())
            out << s;
        stmt.clear();
    };
    for (const Tok &t : all) {
        // A semicolon inside a string literal belongs to a Str token, so only statement ends
        // split.
        if (t.punct(';'))
            flush();
        else
            stmt.push_back(t);
        if (!err.isEmpty())
            break;
    }
    // The last statement may have no trailing semicolon.
    flush();
    if (!err.isEmpty()) {
        if (error)
            *error = err;
        return {};
    }
    // Statements the server leaves out add nothing to out, so no empty statement appears between
    // the joined ones.
    return out.join(QStringLiteral(";\n")) + QStringLiteral(";\n");
}

}  // namespace hisdb
