// The INI reader and writer on any file: every key it lists is found, and a key and value
// taken from the input are written and read back exactly, without touching the other keys
// and without a second line for the key when it is saved again.
//
// Input: the key, the value (each up to a backslash that is not doubled), then the file.

#include "fuzzsupport.h"
#include "inifile.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

using namespace verbmill;
using namespace verbmill::fuzz;

namespace {

const QString kSection = QStringLiteral("ReplaceShablon");

qsizetype CountNamesLike(const QStringList &names, const QString &key)
{
    qsizetype count = 0;
    for (const QString &name : names)
        count += name.compare(key, Qt::CaseInsensitive) == 0 ? 1 : 0;
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const QString key = QString::fromStdString(input.ConsumeRandomLengthString(64));
    const QString value = QString::fromStdString(input.ConsumeRandomLengthString(256));
    const std::string file = input.ConsumeRemainingBytesAsString();

    // The text forms alone: each reads back as what was written.
    if (!key.isEmpty())
        Require(IniFile::decodeKey(IniFile::encodeKey(key)) == key, "a key's text form reads back");
    Require(IniFile::decodeValue(IniFile::encodeValue(value)) == value,
        "a value's text form reads back");

    const QString path = ScratchPath("Verbmill.ini");
    WriteBytes(path, file);
    IniFile ini(path);

    const QStringList keys = ini.keys(kSection);
    QHash<QString, QString> before;
    for (const QString &name : keys) {
        bool found = false;
        before.insert(name, ini.value(kSection, name, &found));
        Require(found, "a listed key is found");
        Require(CountNamesLike(keys, name) == 1, "a key is listed once");
    }

    QString error;
    bool unholdable = false;
    const bool stored = ini.setValue(kSection, key, value, &error, &unholdable);
    if (key.isEmpty()) {
        Require(!stored && !error.isEmpty(), "an empty key is refused with a reason");
        Require(
            ReadBytes(path) == QByteArray::fromStdString(file), "a refused key leaves the file");
        return 0;
    }
    // A Windows-1251 file (one that is not valid UTF-8) cannot hold every character.
    if (!stored && unholdable) {
        Require(
            !error.isEmpty(), "a pair the file's encoding cannot hold is refused with a reason");
        Require(
            ReadBytes(path) == QByteArray::fromStdString(file), "a refused pair leaves the file");
        return 0;
    }
    Require(stored, "a key is stored in a writable file");

    bool found = false;
    Require(ini.value(kSection, key, &found) == value, "the value reads back exactly");
    Require(found, "the stored key is found");
    const QStringList after = ini.keys(kSection);
    const bool existed = CountNamesLike(keys, key) > 0;
    Require(CountNamesLike(after, key) == 1, "the stored key is listed once");
    Require(after.size() == keys.size() + (existed ? 0 : 1), "only the stored key is added");
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (it.key().compare(key, Qt::CaseInsensitive) != 0)
            Require(ini.value(kSection, it.key()) == it.value(), "other keys keep their values");
    }

    // Saved again: the same value changes no byte; another replaces the line's value.
    const QByteArray written = ReadBytes(path);
    Require(ini.setValue(kSection, key, value), "the same pair is stored again");
    Require(ReadBytes(path) == written, "the same pair again changes nothing");
    const QString other = value + QStringLiteral("!");
    Require(ini.setValue(kSection, key, other, nullptr, &unholdable) || unholdable,
        "a new value is stored");
    if (unholdable)
        return 0;
    Require(ini.value(kSection, key) == other, "the new value reads back exactly");
    Require(ini.keys(kSection) == after, "a second save adds no key");
    return 0;
}
