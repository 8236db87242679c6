// libFuzzer entry: open arbitrary bytes as a Jet 4 database and read every value of every
// table. Any outcome but a value or a jet::Error (a crash, a hang, a sanitizer report) is a
// fault.
#include "jet/reader.h"

#include <cstddef>
#include <cstdint>

namespace {

void readAll(const jet::Database& db) {
    for (const QString& t : db.tableNames()) {
        try {
            db.tableDef(t);
            db.rowCount(t);
            db.forEachRow(t, [](const jet::Row&) { return true; });
        } catch (const jet::Error&) {
            // A damaged table does not stop the others.
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    jet::Database::probe(bytes);
    // The seed files with a password use one of these; trying them keeps mutants of those
    // seeds reaching the tables.
    for (const char* password : {"", "password", "ucanaccess"}) {
        const QString pw = QString::fromLatin1(password);
        if (!jet::Database::passwordMatches(bytes, pw))
            continue;
        try {
            readAll(jet::Database::fromBytes(bytes, pw));
        } catch (const jet::Error&) {
        }
        break;
    }
    return 0;
}
