// The platform's tag message: elements <key>value</key> one after another,
// with no root, no declaration and no escaping. Values are taken as they
// stand, so a value may itself hold XML or JSON text.
//
// The readers only ever return part of their input (or nothing): a closing
// tag counts only after its opening tag, the first element of a key wins,
// and a value reading "null" in any letter case is empty. Trimming removes
// characters up to U+0020 only (the full-width blank of GBK text stays) and
// case changes touch ASCII letters only, so a Chinese key is never altered.
#pragma once

#include <QByteArray>
#include <QString>

namespace mzpy {

// Keys are trimmed of characters <= U+0020.
QString TrimBlanks(const QString &text);
QString AsciiUpper(const QString &text);
QString AsciiLower(const QString &text);

// target + "<" + trimmed key + ">" + value + "</" + trimmed key + ">".
void AppendTag(QString &target, const QString &key, const QString &value);
// The card readers' writer: the key upper-cased, the value trimmed.
void AppendTagUpper(QString &target, const QString &key, const QString &value);

// The text between the first "<key>" and the first "</key>" after it; empty
// when either is missing or the value is "null" in any case. Keys match
// case-sensitively. NULs inside the value are dropped.
QString ReadTag(const QString &text, const QString &key);
// The card readers' reader: the upper-cased key, then the lower-cased one,
// then the key as given; the first non-empty value wins.
QString ReadTagAnyCase(const QString &text, const QString &key);

// Text for an outside party in GBK; a character GBK cannot hold becomes '?'.
QByteArray ToGbkLossy(const QString &text);

}  // namespace mzpy
