// The yardstick for start-up and memory: the least a Qt Widgets program can show.
#include <QApplication>
#include <QLabel>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QLabel label(QStringLiteral("Ondrevo"));
    label.show();
    return QApplication::exec();
}
