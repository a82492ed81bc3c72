// The token tree of an Oracle statement (internal to the translator):
// string literals, quoted names, comments and hints respected,
// parenthesised groups nested.
#pragma once

#include "OraTranslator.h"

#include <QString>
#include <vector>

namespace oradb {
namespace sqltree {

enum class T { Word, QIdent, String, Number, Bind, Op, Group, Comma, Semi, Dot };

// One token, or a parenthesised group of tokens (type Group, contents in kids).
struct Node {
    T type;
    QString text;  // Word/Number/Op: as written; QIdent/String: content; Bind: upper-case name
    std::vector<Node> kids;
    // Bind on the server: "" text, "numeric", "none" (the context types it)
    QString cast;
};
using Seq = std::vector<Node>;

class Failure {
public:
    explicit Failure(QString what) : what(std::move(what)) {}
    QString what;
};

[[noreturn]] inline void fail(const QString &what) { throw Failure(what); }

inline Node tok(T type, const QString &text = QString()) { return Node{type, text, {}, {}}; }
inline Node word(const QString &text) { return tok(T::Word, text); }
inline Node op(const QString &text) { return tok(T::Op, text); }
inline Node group(Seq kids = {}) { return Node{T::Group, QString(), std::move(kids), {}}; }

inline bool isWord(const Node &n, QLatin1String kw)
{
    return n.type == T::Word && n.text.compare(kw, Qt::CaseInsensitive) == 0;
}
inline bool isWordAt(const Seq &s, size_t i, QLatin1String kw) { return i < s.size() && isWord(s[i], kw); }
inline bool isOp(const Node &n, QLatin1String o) { return n.type == T::Op && n.text == o; }
inline bool isOuterMark(const Node &n)
{
    return n.type == T::Group && n.kids.size() == 1 && isOp(n.kids[0], QLatin1String("+"));
}

bool isKeyword(const Node &n);
bool isComparison(const Node &n);
Seq tokenize(const QString &src);
// Index of the "end" that closes the "case" at i.
size_t matchingEnd(const Seq &s, size_t i);
// End (exclusive) of the primary starting at i (i when there is none).
size_t primaryEnd(const Seq &s, size_t i);
// End (exclusive) of a multiplicative term starting at i.
size_t termEnd(const Seq &s, size_t i);
// Start of the primary that ends just before position i.
size_t primaryStart(const Seq &s, size_t i);
size_t findWord(const Seq &s, size_t from, size_t to, QLatin1String kw);
inline Seq slice(const Seq &s, size_t b, size_t e) { return Seq(s.begin() + b, s.begin() + e); }
// Oracle's conversions of text compared with numbers, and on the server
// the types of the binds (OraConversions.cpp).
void implicitConversions(Seq &s, Dialect dialect, const ColumnTypes *types);
inline void append(Seq &dst, const Seq &src) { dst.insert(dst.end(), src.begin(), src.end()); }

}  // namespace sqltree
}  // namespace oradb
