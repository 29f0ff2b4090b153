// The page list reader and writer: any file reads; what it reads writes and reads back the
// same; entries taken from the input write and read back the same, or, when one holds a CR,
// LF or NUL, are refused with a reason and the file left as it was.
//
// Input: a count (its last byte), that many entries (each up to a backslash that is not
// doubled); the whole input is also read as a list file.

#include "fuzzsupport.h"
#include "pagelist.h"

#include <QByteArray>
#include <QString>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using namespace verbmill;
using namespace verbmill::fuzz;

namespace {

NativePath PathOf(const QString &path)
{
    return NativePath(path.toStdString());
}

QByteArray ListText(const std::vector<NativePath> &entries)
{
    QByteArray text;
    for (const NativePath &entry : entries)
        text += QByteArray::fromStdString(entry.native()) + "\r\n";
    return text;
}

// Written, then read back: the same entries, in the writer's form.
void RequireRoundTrip(const std::vector<NativePath> &entries)
{
    const QString target = ScratchPath("written.txt");
    int error = 0;
    Require(WritePageList(PathOf(target), entries, &error), "entries without breaks are written");
    Require(ReadBytes(target) == ListText(entries), "each entry is written with CR LF");
    std::vector<NativePath> readBack;
    Require(ReadPageList(PathOf(target), readBack, &error), "a written list reads");
    Require(readBack == entries, "a written list reads back the same entries");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString listFile = ScratchPath("list.txt");
    WriteBytes(listFile, std::string_view(reinterpret_cast<const char *>(data), size));
    std::vector<NativePath> read;
    int error = 0;
    Require(ReadPageList(PathOf(listFile), read, &error), "any file reads");
    for (const NativePath &entry : read) {
        Require(entry.native().find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos,
            "no entry read holds a break or NUL");
    }
    RequireRoundTrip(read);

    FuzzedDataProvider input(data, size);
    const int count = input.ConsumeIntegralInRange(0, 8);
    std::vector<NativePath> entries;
    bool refusable = false;
    for (int i = 0; i < count; ++i) {
        const std::string entry = input.ConsumeRandomLengthString(64);
        refusable
            = refusable || entry.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos;
        entries.emplace_back(entry);
    }
    if (!refusable) {
        RequireRoundTrip(entries);
        return 0;
    }
    const QString target = ScratchPath("kept.txt");
    const std::string_view kept = "kept\r\n";
    WriteBytes(target, kept);
    error = 0;
    Require(
        !WritePageList(PathOf(target), entries, &error), "an entry with a break or NUL is refused");
    Require(error != 0, "a refusal says why");
    Require(ReadBytes(target) == QByteArray(kept.data(), qsizetype(kept.size())),
        "a refused list leaves the file as it was");
    return 0;
}
