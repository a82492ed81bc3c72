// The token tree the translator works on: the tokenizer and the operand
// boundaries every rewrite shares.
#include "OraSqlTree.h"

namespace oradb {
namespace sqltree {

// Only a letter or underscore starts a Word, so a leading digit goes to the number branch and a
// leading '$' or '#' is rejected by the operator branch.
static bool isIdentStart(QChar c) { return c.isLetter() || c == QLatin1Char('_'); }
static bool isIdentChar(QChar c)
{
    // '$' and '#' may appear after the first character, so names such as a$b or t#1 stay one Word;
    // the same set also ends a bind name after ':'.
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$') || c == QLatin1Char('#');
}

// Words that never start an operand (so an identifier after an operand is an
// alias or a clause keyword, and an expression ends there).
bool isKeyword(const Node &n)
{
    // Only Word tokens are matched, case-insensitively, so a quoted name that reads like a keyword
    // stays an operand; "null" is not in the list and so reads as an operand.
    static const char *const kws[] = {"and", "or", "not", "from", "where", "group", "order", "by", "having",
                                      "union", "except", "intersect", "minus", "then", "else", "end", "when",
                                      "as", "is", "in", "like", "between", "asc", "desc", "select", "into",
                                      "values", "set", "on", "join", "left", "right", "inner", "outer",
                                      "escape", "limit", "distinct", "all", "exists", "case"};
    if (n.type != T::Word)
        return false;
    for (const char *k : kws)
        if (n.text.compare(QLatin1String(k), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// ---------------------------------------------------------------- tokenizer

Seq tokenize(const QString &src)
{
    // One Seq per open parenthesis, with stack[0] the top level: '(' opens a new Seq and ')' wraps
    // the innermost into a Group appended to its parent, so "f(a,(b))" gives Word f then Group[a,
    // Comma, Group[b]].
    std::vector<Seq> stack(1);
    const int n = src.size();
    int i = 0;
    auto push = [&](Node node) { stack.back().push_back(std::move(node)); };
    while (i < n) {
        const QChar c = src[i];
        if (c.isSpace()) {
            ++i;
        } else if (c == QLatin1Char('-') && i + 1 < n && src[i + 1] == QLatin1Char('-')) {
            // The newline itself is left to the whitespace branch; a comment on the last line runs
            // to the end of the input.
            while (i < n && src[i] != QLatin1Char('\n'))
                ++i;
        } else if (c == QLatin1Char('/') && i + 1 < n && src[i + 1] == QLatin1Char('*')) {
            // comments and optimizer hints /*+ ... */ are dropped
            const int e = src.indexOf(QLatin1String("*/"), i + 2);
            // fail throws Failure, which translateOracle turns into a DbError carrying the
            // statement.
            if (e < 0)
                fail(QStringLiteral("an unterminated comment"));
            i = e + 2;
        } else if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            QString v;
            ++i;
            // Both quote kinds share this loop, and a doubled delimiter stands for one: 'it''s'
            // gives String text it's, which writeSql doubles again on output.
            for (;;) {
                if (i >= n)
                    fail(c == QLatin1Char('\'') ? QStringLiteral("an unterminated string literal")
                                                : QStringLiteral("an unterminated quoted name"));
                if (src[i] == c) {
                    if (i + 1 < n && src[i + 1] == c) {
                        v += c;
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                v += src[i++];
            }
            push(tok(c == QLatin1Char('\'') ? T::String : T::QIdent, v));
        } else if (c.isDigit() || (c == QLatin1Char('.') && i + 1 < n && src[i + 1].isDigit())) {
            const int b = i;
            while (i < n && src[i].isDigit())
                ++i;
            // A '.' followed by another '.' is not a decimal point, so "1..2" gives Number 1, two
            // Dots, then Number 2.
            if (i < n && src[i] == QLatin1Char('.') && !(i + 1 < n && src[i + 1] == QLatin1Char('.'))) {
                ++i;
                while (i < n && src[i].isDigit())
                    ++i;
            }
            // The exponent is taken only when digits follow it: "1e-3" is one Number, while in
            // "2e" the 'e' is left to start a Word.
            if (i < n && (src[i] == QLatin1Char('e') || src[i] == QLatin1Char('E'))) {
                int j = i + 1;
                if (j < n && (src[j] == QLatin1Char('+') || src[j] == QLatin1Char('-')))
                    ++j;
                if (j < n && src[j].isDigit()) {
                    i = j;
                    while (i < n && src[i].isDigit())
                        ++i;
                }
            }
            push(tok(T::Number, src.mid(b, i - b)));
        } else if (isIdentStart(c)) {
            const int b = i;
            while (i < n && isIdentChar(src[i]))
                ++i;
            // Words keep their case as written; every later comparison is case-insensitive.
            push(word(src.mid(b, i - b)));
        } else if (c == QLatin1Char(':') && i + 1 < n && isIdentChar(src[i + 1])) {
            // The ':' is skipped and the name upper-cased, so :id and :ID are one bind and share
            // one position in writeSql; a lone ':' falls through to the operator branch and fails
            // there.
            const int b = ++i;
            while (i < n && isIdentChar(src[i]))
                ++i;
            push(tok(T::Bind, src.mid(b, i - b).toUpper()));
        } else if (c == QLatin1Char('(')) {
            stack.emplace_back();
            ++i;
        } else if (c == QLatin1Char(')')) {
            // With only the top-level Seq open there is no '(' for this ')' to close.
            if (stack.size() < 2)
                fail(QStringLiteral("an unbalanced ')'"));
            Seq g = std::move(stack.back());
            stack.pop_back();
            push(group(std::move(g)));
            ++i;
        } else if (c == QLatin1Char(',')) {
            push(tok(T::Comma, QStringLiteral(",")));
            ++i;
        } else if (c == QLatin1Char(';')) {
            push(tok(T::Semi, QStringLiteral(";")));
            ++i;
        } else if (c == QLatin1Char('.')) {
            push(tok(T::Dot, QStringLiteral(".")));
            ++i;
        } else {
            // Two-character operators are tried first so "<=" is not split into '<' and '='; "!="
            // and "^=" are stored as "<>", the one spelling isComparison and the output see.
            static const char *const two[] = {"||", "<=", ">=", "<>", "!=", "^=", "=>"};
            bool done = false;
            for (const char *t : two) {
                if (QStringView(src).mid(i, 2) == QLatin1String(t)) {
                    QString o = QLatin1String(t);
                    if (o == QLatin1String("!=") || o == QLatin1String("^="))
                        o = QStringLiteral("<>");
                    push(op(o));
                    i += 2;
                    done = true;
                    break;
                }
            }
            if (done)
                continue;
            // The remaining single-character operators; any other character, such as '?' or '@',
            // stops the translation.
            if (QStringLiteral("+-*/=<>%&|~").contains(c)) {
                push(op(QString(c)));
                ++i;
            } else {
                fail(QStringLiteral("the character '%1'").arg(c));
            }
        }
    }
    // Groups still open at the end of input mean an unmatched '('.
    if (stack.size() != 1)
        fail(QStringLiteral("an unbalanced '('"));
    return std::move(stack.front());
}

// ---------------------------------------------------------------- operands

// Index of the "end" that closes the "case" at i (same level).
size_t matchingEnd(const Seq &s, size_t i)
{
    // s[i] is expected to be the CASE itself; depth counts nested CASEs in this Seq only, so in
    // "case when x then case ... end end" the first END lowers depth to 1 and the second,
    // returned, to 0.
    int depth = 0;
    for (size_t k = i; k < s.size(); ++k) {
        if (isWord(s[k], QLatin1String("case")))
            ++depth;
        else if (isWord(s[k], QLatin1String("end")) && --depth == 0)
            return k;
    }
    fail(QStringLiteral("a CASE without END"));
}

// End (exclusive) of the primary starting at i: a literal, a bind, a group,
// a (dotted) name or function call, or CASE ... END. Returns i when there is
// none.
size_t primaryEnd(const Seq &s, size_t i)
{
    // Past the end there is no primary, so i itself is returned.
    if (i >= s.size())
        return i;
    const Node &n = s[i];
    switch (n.type) {
    case T::Number:
    case T::String:
    case T::Bind:
    case T::QIdent:
    // A Group counts as one primary whatever it holds: a parenthesised expression, a list or a
    // subquery.
    case T::Group:
        return i + 1;
    case T::Op:
        // A unary sign belongs to the primary only when one follows it: "- 5" ends after the 5,
        // while a bare "-" returns i, meaning no primary.
        if (n.text == QLatin1String("-") || n.text == QLatin1String("+")) {
            const size_t e = primaryEnd(s, i + 1);
            return e == i + 1 ? i : e;
        }
        return i;
    case T::Word: {
        if (isWord(n, QLatin1String("case")))
            return matchingEnd(s, i) + 1;
        // A keyword ends the expression; the "null" test adds nothing here, since isKeyword never
        // lists it.
        if (isKeyword(n) && !isWord(n, QLatin1String("null")))
            return i;
        size_t k = i + 1;
        // Dotted chains are followed step by step, each step needing a Dot then a name: [s, ., t,
        // ., nextval] starting at 0 ends at 5.
        while (k + 1 < s.size() && s[k].type == T::Dot && (s[k + 1].type == T::Word || s[k + 1].type == T::QIdent))
            k += 2;
        // A following Group makes the name a function call, except the (+) outer-join mark, which
        // rewriteSelect needs to find after the column.
        if (k < s.size() && s[k].type == T::Group && !isOuterMark(s[k]))
            ++k;
        return k;
    }
    default:
        return i;
    }
}

// End (exclusive) of a multiplicative term starting at i.
size_t termEnd(const Seq &s, size_t i)
{
    // For "a * b / c + d" from 0 the loop stops at the '+' and returns 5; a leading unary sign is
    // handled inside primaryEnd.
    size_t e = primaryEnd(s, i);
    if (e == i)
        return i;
    while (e < s.size() && (isOp(s[e], QLatin1String("*")) || isOp(s[e], QLatin1String("/")))) {
        const size_t f = primaryEnd(s, e + 1);
        // A '*' or '/' with no primary after it fails instead of being left dangling.
        if (f == e + 1)
            fail(QStringLiteral("an operand after '%1'").arg(s[e].text));
        e = f;
    }
    return e;
}

// Start of the primary that ends just before position i.
size_t primaryStart(const Seq &s, size_t i)
{
    // The message names '||' because concatRewrite is the caller that lets it surface;
    // loneOperandStart catches the Failure instead.
    if (i == 0)
        fail(QStringLiteral("an operand before '||'"));
    size_t k = i - 1;
    const Node &n = s[k];
    // A Group after a non-keyword name is a call's argument list, so the start steps back to the
    // name and then to its dotted prefix; after a keyword such as IN or an operator, the Group
    // stands alone.
    if (n.type == T::Group) {
        if (k > 0 && (s[k - 1].type == T::Word || s[k - 1].type == T::QIdent) && !isKeyword(s[k - 1]))
            --k;
        else
            return k;
    } else if (isWord(n, QLatin1String("end"))) {
        // Walks back from the END counting ENDs against CASEs, the mirror of matchingEnd, so
        // nested CASE ... END pairs are skipped as a whole.
        int depth = 0;
        for (size_t j = k + 1; j-- > 0;) {
            if (isWord(s[j], QLatin1String("end")))
                ++depth;
            else if (isWord(s[j], QLatin1String("case")) && --depth == 0)
                return j;
        }
        fail(QStringLiteral("an END without CASE"));
    } else if (n.type == T::Number || n.type == T::String || n.type == T::Bind) {
        return k;
    } else if (n.type != T::Word && n.type != T::QIdent) {
        fail(QStringLiteral("an operand before '||'"));
    }
    // Steps back over "prefix." pairs, so schema.tab.col starts at schema.
    while (k >= 2 && s[k - 1].type == T::Dot && (s[k - 2].type == T::Word || s[k - 2].type == T::QIdent))
        k -= 2;
    return k;
}



bool isComparison(const Node &n)
{
    // Only the normalised spellings are listed, since tokenize already rewrote "!=" and "^=" to
    // "<>".
    static const char *const ops[] = {"=", "<>", "<", ">", "<=", ">="};
    if (n.type != T::Op)
        return false;
    for (const char *o : ops)
        if (n.text == QLatin1String(o))
            return true;
    return false;
}

// Searches only the top level of s from from up to to, case-insensitively; "not found" is reported
// as to itself, so callers compare the result with their bound.
size_t findWord(const Seq &s, size_t from, size_t to, QLatin1String kw)
{
    for (size_t k = from; k < to; ++k)
        if (isWord(s[k], kw))
            return k;
    return to;
}

}  // namespace sqltree
}  // namespace oradb
