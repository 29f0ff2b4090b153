#include "strchang.h"

TForm2::TForm2(QWidget *parent)
    : QWidget(parent)
{
}
