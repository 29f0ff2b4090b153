#include "appsetup.h"
#include "strchang.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // Before the window is made, so that every dialog it makes speaks Russian.
    verbmill::PrepareApplication(app);
    TForm2 Form2;
    Form2.show();
    return app.exec();
}
