// Another program's window for the paste tests: a text field that reports every change of its text
// on stdout ("text:<text>"), after "ready" once it is shown and active.
#include <QApplication>
#include <QLineEdit>
#include <QTimer>

#include <cstdio>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QLineEdit field;
    field.setWindowTitle(QStringLiteral("Zielfenster"));
    field.resize(400, 40);
    QObject::connect(&field, &QLineEdit::textChanged, [](const QString &text) {
        std::printf("text:%s\n", text.toUtf8().constData());
        std::fflush(stdout);
    });
    field.show();
    field.activateWindow();
    auto *poll = new QTimer(&field);
    QObject::connect(poll, &QTimer::timeout, [&] {
        if (QApplication::activeWindow() == &field) {
            std::printf("ready\n");
            std::fflush(stdout);
            poll->stop();
        } else {
            field.activateWindow();
        }
    });
    poll->start(50);
    return app.exec();
}
