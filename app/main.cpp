#include "strchang.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    TForm2 Form2;
    Form2.show();
    return app.exec();
}
