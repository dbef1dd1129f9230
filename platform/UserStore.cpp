/*
 * Reads and writes per-user values through a QSettings store named after the program, opening a
 * fresh store on each call. Each call syncs first so that values written by other processes are
 * seen. Each write or delete syncs again so that the file is updated before the call returns.
 */
#include "platform/UserStore.h"

#include <QSettings>

namespace {
const QString kName = QStringLiteral("Krelvan");

QString keyPath(const QString& section, const QString& key) {
    // Joins the two into a QSettings group path: section "Options" and key "Maximize" give
    // "Options/Maximize".
    return section + QLatin1Char('/') + key;
}
} // namespace

QString UserStore::GetSetting(const QString& section, const QString& key,
                              const QString& defaultValue) {
    QSettings store(kName, kName);
    store.sync();
    const QVariant value = store.value(keyPath(section, key));
    if (!value.isValid())
        return defaultValue;
    // A hand-edited value with a comma reads back as a list: give it as the text it was.
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QStringLiteral(", "));
    return value.toString();
}

void UserStore::SaveSetting(const QString& section, const QString& key, const QString& value) {
    QSettings store(kName, kName);
    store.sync();
    store.setValue(keyPath(section, key), value);
    store.sync();
}

void UserStore::DeleteSetting(const QString& section, const QString& key) {
    QSettings store(kName, kName);
    store.sync();
    store.remove(keyPath(section, key));
    store.sync();
}

void UserStore::DeleteSection(const QString& section) {
    QSettings store(kName, kName);
    store.sync();
    store.remove(section);
    store.sync();
}
