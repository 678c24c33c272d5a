/*
 * Builds a scrolling page of history cards and keeps it in step with the store. The constructor
 * lays out the parts that stay: the header with its clear button, the hint for an empty history
 * and an empty column for the cards. rebuild() empties that column and fills it again through
 * historyRow(), once at the start and again at each entriesChanged. The clear button changes
 * nothing on the page itself; it calls the store, and the page follows the store's signal. Copying
 * and pasting go out through the two callbacks handed to the constructor.
 */
#include "Features/Enhancements/View/HistorySettingsView.h"

#include "Features/Enhancements/HistoryStore.h"
#include "Features/Workflows/WorkflowType.h"
#include "Views/BrandMark.h"
#include "Views/RoundedPanel.h"
#include "Views/ViewStyle.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The label is created without a parent, so the caller must put it into a layout. Its colour is a
// palette role, not a fixed colour, so it follows a change of look.
QLabel *textLabel(const QString &text, int pixelSize, QFont::Weight weight, QPalette::ColorRole role)
{
    auto *label = new QLabel(text);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    label->setFont(font);
    label->setForegroundRole(role);
    return label;
}

// The fixed name of the workflow that produced an entry; user-given names are not used here.
QString badgeText(const QString &workflowRaw)
{
    // A raw value that matches no workflow gives an empty string, and historyRow() then leaves the
    // badge out.
    const std::optional<WorkflowType> type = WorkflowTypes::fromRawValue(workflowRaw);
    return type ? WorkflowTypes::defaultName(*type) : QString();
}

} // namespace

HistorySettingsView::HistorySettingsView(HistoryStore *store, TextAction copy, TextAction pasteAgain, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
    , m_copy(std::move(copy))
    , m_pasteAgain(std::move(pasteAgain))
{
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(8);

    auto *header = new QHBoxLayout;
    header->addWidget(textLabel(QStringLiteral("Verlauf"), 11, QFont::DemiBold, QPalette::PlaceholderText));
    header->addStretch(1);
    m_clear = new QPushButton(QStringLiteral("Leeren"));
    m_clear->setFlat(true);
    m_clear->setCursor(Qt::PointingHandCursor);
    QFont clearFont = m_clear->font();
    clearFont.setPixelSize(11);
    m_clear->setFont(clearFont);
    // The store may be destroyed before the page; the QPointer is then null, so it is tested at
    // the moment of the click.
    connect(m_clear, &QPushButton::clicked, this, [this] {
        if (m_store)
            m_store->clear();
    });
    header->addWidget(m_clear);
    layout->addLayout(header);

    m_empty = textLabel(QStringLiteral("Noch keine Diktate. Sobald du etwas diktierst, erscheint es hier."), 11,
                        QFont::Normal, QPalette::PlaceholderText);
    m_empty->setWordWrap(true);
    m_empty->setContentsMargins(0, 8, 0, 8);
    layout->addWidget(m_empty);

    m_list = new QVBoxLayout;
    m_list->setSpacing(8);
    layout->addLayout(m_list);
    layout->addStretch(1);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(ViewStyle::scrollArea(content));

    // The clear button, the hint and the card column must exist by now, because rebuild() uses all
    // three without a check.
    if (m_store)
        connect(m_store, &HistoryStore::entriesChanged, this, &HistorySettingsView::rebuild);
    rebuild();
}

void HistorySettingsView::rebuild()
{
    // Taking an item out of a layout frees neither the item nor its widget, so both are deleted
    // here. The index stays 0 because the remaining items move up.
    while (QLayoutItem *item = m_list->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // Without a store the count is 0, which shows the hint, hides the clear button and skips the
    // loop.
    const qsizetype count = m_store ? m_store->entries().size() : 0;
    m_clear->setVisible(count > 0);
    m_empty->setVisible(count == 0);
    for (qsizetype i = 0; i < count; ++i)
        m_list->addWidget(historyRow(int(i)));
}

// Needs a live store and an index below the number of entries. rebuild() guarantees both, since
// its loop runs only up to a count read from the store.
QWidget *HistorySettingsView::historyRow(int index)
{
    const HistoryEntry entry = m_store->entries().at(index);
    // The fill is the text colour at 3.5 % opacity, so it darkens a light background slightly and
    // lightens a dark one.
    auto *card = new RoundedPanel(10, [](const QPalette &palette) {
        QColor fill = palette.color(QPalette::WindowText);
        fill.setAlphaF(0.035f);
        return fill;
    });
    card->setObjectName(QStringLiteral("historyRow"));
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(6);

    auto *body = textLabel(entry.text, 12, QFont::Normal, QPalette::WindowText);
    body->setWordWrap(true);
    // By default a label guesses whether its text is rich text; dictated text that contains tags
    // must appear literally.
    body->setTextFormat(Qt::PlainText);
    // At most three lines.
    body->setMaximumHeight(body->fontMetrics().lineSpacing() * 3);
    body->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(body);

    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    const QString badge = badgeText(entry.workflowRaw);
    if (!badge.isEmpty())
        row->addWidget(textLabel(badge, 10, QFont::Medium, QPalette::PlaceholderText));
    row->addStretch(1);
    QToolButton *copy = ViewStyle::symbolButton(QStringLiteral("doc.on.doc"), QStringLiteral("Kopieren"));
    // The button keeps its own copy of the text, so it does not depend on the entry's index, which
    // can shift when the history changes.
    connect(copy, &QToolButton::clicked, this, [this, value = entry.text] {
        if (m_copy)
            m_copy(value);
    });
    row->addWidget(copy);
    QToolButton *paste = ViewStyle::symbolButton(QStringLiteral("arrow.down.doc"), QStringLiteral("Erneut einfügen"));
    QPalette tinted = paste->palette();
    tinted.setColor(QPalette::ButtonText, BrandMark::indigo());
    paste->setPalette(tinted);
    connect(paste, &QToolButton::clicked, this, [this, value = entry.text] {
        if (m_pasteAgain)
            m_pasteAgain(value);
    });
    row->addWidget(paste);
    layout->addLayout(row);
    return card;
}
