// Another program's window for the paste tests: a text field that reports every change of its text
// on stdout ("text:<text>", a newline written as \n), after "ready" once it is shown and active.
// With "--lines" the field takes several lines.
#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>

#include <cstdio>

namespace {

void report(QString text)
{
    text.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('\n'), QLatin1String("\\n"));
    std::printf("text:%s\n", text.toUtf8().constData());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const bool lines = app.arguments().contains(QStringLiteral("--lines"));
    QWidget *field = nullptr;
    if (lines) {
        auto *edit = new QPlainTextEdit;
        QObject::connect(edit, &QPlainTextEdit::textChanged, [edit] { report(edit->toPlainText()); });
        field = edit;
    } else {
        auto *edit = new QLineEdit;
        QObject::connect(edit, &QLineEdit::textChanged, [](const QString &text) { report(text); });
        field = edit;
    }
    field->setWindowTitle(QStringLiteral("Zielfenster"));
    field->resize(400, lines ? 200 : 40);
    field->show();
    field->activateWindow();
    auto *poll = new QTimer(field);
    QObject::connect(poll, &QTimer::timeout, [&] {
        if (QApplication::activeWindow() == field) {
            std::printf("ready\n");
            std::fflush(stdout);
            poll->stop();
        } else {
            field->activateWindow();
        }
    });
    poll->start(50);
    const int status = app.exec();
    delete field;
    return status;
}
