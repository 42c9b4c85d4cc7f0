#include <QApplication>
#include <QWidget>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QWidget placeholder;
    placeholder.setWindowTitle(QStringLiteral("Skotula"));
    placeholder.show();
    return application.exec();
}
