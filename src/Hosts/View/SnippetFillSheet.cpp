/*
 * Builds a window-modal dialog that shows a snippet's title and command and asks for one value per
 * placeholder. The constructor appends one line edit per name to m_fields, in the order
 * placeholders() gives; send() asks for the names again and pairs them with the fields by
 * position. No text is substituted here: the map from name to value goes to the callback.
 */
#include "Hosts/View/SnippetFillSheet.h"

#include "Services/VisibleText.h"
#include "Views/ViewStyle.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

SnippetFillSheet::SnippetFillSheet(const Snippet &snippet, std::function<void(const QHash<QString, QString> &)> onSend,
                                   QWidget *parent)
    : QDialog(parent)
    , m_snippet(snippet)
    , m_onSend(std::move(onSend))
{
    setWindowModality(Qt::WindowModal);
    setFixedWidth(420);
    auto *column = new QVBoxLayout(this);
    column->setSpacing(14);

    auto *title = new QLabel(VisibleText::of(snippet.title));
    title->setTextFormat(Qt::PlainText);
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    column->addWidget(title);

    auto *command = new QLabel(VisibleText::of(snippet.command));
    command->setTextFormat(Qt::PlainText);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Sized from the title's font, not from the fixed font's own size: a 10 pt title gives an 8.5
    // pt command.
    mono.setPointSizeF(title->font().pointSizeF() * 0.85);
    command->setFont(mono);
    command->setWordWrap(true);
    command->setForegroundRole(QPalette::PlaceholderText);
    // Three lines at most, so a long command cannot push the fields out of the sheet.
    command->setMaximumHeight(QFontMetrics(mono).lineSpacing() * 3);
    column->addWidget(command);

    for (const QString &name : snippet.placeholders()) {
        auto *row = new QHBoxLayout;
        auto *label = new QLabel(name);
        label->setTextFormat(Qt::PlainText);
        label->setFixedWidth(110);
        row->addWidget(label);
        auto *field = new QLineEdit;
        field->setPlaceholderText(name);
        field->setAccessibleName(name);
        row->addWidget(field, 1);
        m_fields.append(field);
        column->addLayout(row);
    }

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *cancel = new QPushButton(QStringLiteral("Abbrechen"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    auto *sendButton = new QPushButton(QStringLiteral("Senden"));
    sendButton->setDefault(true);
    ViewStyle::makeProminent(sendButton);
    connect(sendButton, &QPushButton::clicked, this, &SnippetFillSheet::send);
    buttons->addWidget(sendButton);
    column->addLayout(buttons);
}

void SnippetFillSheet::send()
{
    QHash<QString, QString> values;
    const QStringList names = m_snippet.placeholders();
    // A field left blank still goes into the map, with an empty string as its value.
    for (qsizetype i = 0; i < names.size() && i < m_fields.size(); ++i)
        values.insert(names[i], m_fields[i]->text());
    // An empty std::function would throw when called. The callback runs before accept(), so the
    // sheet is still open during it.
    if (m_onSend)
        m_onSend(values);
    accept();
}
