// The report kinds: what each reads from the hospital database and how its
// pages look.
#pragma once

#include "FrptCanvas.h"

#include <QString>
#include <QStringList>

namespace frpt {

class Db;

enum class Library { Mzpy, Yf };

struct KindSpec {
    Library library;
    int kind;
    const char *name;     // document name
    const char *page;     // page size, for the design view
    int minFields;        // fields the parameter text must have (mode included)
    const char *params;   // the parameter text's fields, for the design view
    const char *fields;   // what the document shows
};

// The kind's description in that library, or null for a kind it does not have.
const KindSpec *findKind(Library library, int kind);

// Checks the fields (after the mode) and names the document's key (the
// prescription serial, the label id, the period): false with a reason when a
// field is missing or malformed.
bool checkFields(const KindSpec &spec, const QStringList &fields, QString *key, QString *error);

// Reads the data and lays the document out; false with a reason (not found,
// database error).
bool buildReport(Db &db, const KindSpec &spec, const QStringList &fields, Doc *doc, QString *error);

// The design view's text: fields, parameter text and every statement.
QString designText(const KindSpec &spec);

}  // namespace frpt
