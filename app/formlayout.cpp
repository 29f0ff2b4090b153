#include "formlayout.h"

#include <QtMath>

#include <iterator>

namespace verbmill {

namespace {

struct Placement {
    const char *name;
    int left;
    int top;
    int width;
    int height;
};

// clang-format off
constexpr Placement kPlacements[] = {
    {"Label7",            10,   4, 110,  16},
    {"Label6",           245,   4,  54,  16},
    {"DriveComboBox1",     0,  23, 225,  22},
    {"DirectoryListBox1",  0,  55, 225, 426 + kAddedRowsHeight + kPreviewRowHeight},
    {"FilterComboBox1",  233,  23, 208,  24},
    {"FileListBox1",     233,  55, 208, 426 + kAddedRowsHeight + kPreviewRowHeight},
    {"Panel1",           448,  25, 289,  24},
    {"SpeedButton1",       1,   1, 287,  24}, // in Panel1
    {"Label2",           448,  60,  95,  16},
    {"Label3",           448,  79, 138,  16},
    {"Button2",          448, 105, 289,  24},
    {"Button1",          448, 137, 289,  24},
    {"Button5",          448, 176, 289,  25},
    {"Button4",          448, 208, 289,  25},
    // The preview of both runs, under them; what follows moves down by its row.
    {"Button6",          448, 240, 289,  25},
    {"Button3",          448, 249 + kPreviewRowHeight,  72,  24}, // gives up room to Button7 beside it
    {"Button7",          524, 249 + kPreviewRowHeight, 213,  24},
    {"GroupBox1",        448, 281 + kPreviewRowHeight, 289, 200 + kAddedRowsHeight},
    {"Label4",            16,  25,  93,  16}, // in GroupBox1, as are the twelve below
    {"ComboBox1",         16,  48, 257,  24},
    {"Label9",            16,  80, 113,  16},
    {"Edit3",             16, 105, 225,  24},
    {"SpeedButton2",     248, 105,  25,  24},
    {"CheckBox1",         18, 142, 199,  20},
    {"CheckBox6",         18, 169, 247,  16},
    {"CheckBox2",         18, 196, 247,  16},
    {"CheckBox3",         18, 223, 247,  16},
    {"CheckBox4",         18, 250, 247,  16},
    {"Label10",           16, 196 + kSearchOptionsHeight, 113,  16},
    {"ComboBox2",         16, 219 + kSearchOptionsHeight, 257,  24},
    {"CheckBox5",         18, 250 + kSearchOptionsHeight, 247,  16}, // sub-folders, under the encoding
    {"Label1",             9, 489 + kAddedRowsHeight + kPreviewRowHeight, 277,  16},
    {"Label8",           572, 489 + kAddedRowsHeight + kPreviewRowHeight, 166,  16},
    {"Edit1",            608,  64, 129,  21},
    {"RichEdit1",         16, 297, 409, 128},
};
// clang-format on

} // namespace

QRect DesignGeometry(const QString &name)
{
    for (const Placement &p : kPlacements) {
        if (name == QLatin1String(p.name))
            return QRect(p.left, p.top, p.width, p.height);
    }
    return {};
}

QRect Scaled(const QRect &design, double scale)
{
    const auto s = [scale](int v) { return qRound(v * scale); };
    return QRect(s(design.left()), s(design.top()), s(design.width()), s(design.height()));
}

} // namespace verbmill
