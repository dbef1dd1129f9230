// Query results read through the program's own database access objects.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariantList>

class Connection;

// The rows of `sql` on `conn` in the order read, each row's fields joined by "|" (Null as
// "<null>"). Raises KrelvanError as the access objects do.
QStringList RowsOf(Connection& conn, const QString& sql, const QVariantList& params = {});
