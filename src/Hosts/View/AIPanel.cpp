/*
 * Shows a tab's AI answer in a window-modal sheet with buttons to copy and close. The tab owns all
 * the content: its title, result and busy signals each lead to one sync() that redraws everything
 * from the current values. Closing also runs through the tab, whose showAIPanel flag is cleared
 * first and whose signal then closes the dialog, so code elsewhere can close the sheet by clearing
 * the flag.
 */
#include "Hosts/View/AIPanel.h"

#include "Hosts/TerminalTab.h"
#include "Views/ViewStyle.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int kPadding = 16;

} // namespace

AIPanel::AIPanel(std::shared_ptr<TerminalTab> tab, QWidget *parent)
    : QDialog(parent)
    , m_tab(std::move(tab))
{
    setObjectName(QStringLiteral("AIPanel"));
    setWindowModality(Qt::WindowModal);
    setFixedSize(520, 420);
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    const ViewStyle::WindowHeader header = ViewStyle::windowHeader(root, QString(), QStringLiteral("sparkles"));
    m_title = header.title;
    m_title->setObjectName(QStringLiteral("aiTitle"));
    m_busy = new QProgressBar;
    m_busy->setObjectName(QStringLiteral("aiBusy"));
    m_busy->setRange(0, 0); // indeterminate: a busy indicator
    m_busy->setFixedSize(40, 10);
    m_busy->setTextVisible(false);
    header.layout->addWidget(m_busy);

    // Read-only but selectable; keys it does not use (Return, Escape) go on to the sheet.
    m_answer = new QPlainTextEdit;
    m_answer->setObjectName(QStringLiteral("aiAnswer"));
    m_answer->setAccessibleName(QStringLiteral("Antwort"));
    m_answer->setReadOnly(true);
    m_answer->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_answer->setFrameShape(QFrame::NoFrame);
    m_answer->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_answer->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_answer->document()->setDocumentMargin(kPadding);
    root->addWidget(m_answer, 1);
    root->addWidget(ViewStyle::divider());

    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    m_copy = new QPushButton(QStringLiteral("Kopieren"));
    m_copy->setObjectName(QStringLiteral("copy"));
    // Buttons in a dialog are auto-default otherwise, and Return would trigger this one when it
    // has the focus, instead of the close button.
    m_copy->setAutoDefault(false);
    connect(m_copy, &QPushButton::clicked, this, &AIPanel::copy);
    footer->addWidget(m_copy);
    footer->addStretch(1);
    m_close = new QPushButton(QStringLiteral("Schließen"));
    m_close->setObjectName(QStringLiteral("close"));
    m_close->setDefault(true);
    connect(m_close, &QPushButton::clicked, this, &AIPanel::reject);
    footer->addWidget(m_close);
    root->addLayout(footer);

    TerminalTab *tabObject = m_tab.get();
    connect(tabObject, &TerminalTab::aiTitleChanged, this, &AIPanel::sync);
    connect(tabObject, &TerminalTab::aiResultChanged, this, &AIPanel::sync);
    connect(tabObject, &TerminalTab::aiBusyChanged, this, &AIPanel::sync);
    // Serves both a flag cleared elsewhere and one cleared by reject() itself; by now it is false,
    // so reject() goes straight to closing.
    connect(tabObject, &TerminalTab::showAIPanelChanged, this, [this] {
        if (!m_tab->showAIPanel())
            reject();
    });
    // The signals report only later changes, so the present state is filled in once here.
    sync();
}

void AIPanel::sync()
{
    const QString &result = m_tab->aiResult();
    m_title->setText(m_tab->aiTitle());
    m_busy->setVisible(m_tab->aiBusy());
    // A result wins even while busy; without one, a waiting text shows during work and a dash
    // otherwise.
    const QString text = !result.isEmpty() ? result
                         : m_tab->aiBusy() ? QStringLiteral("Denke nach…")
                                           : QStringLiteral("\u2014");
    // Setting the text resets selection and scroll position, so a mere change of title or busy
    // state must leave equal text alone.
    if (m_answer->toPlainText() != text)
        m_answer->setPlainText(text);
    QFont font = QGuiApplication::font();
    if (m_tab->aiTitle() == QLatin1String(commandTitle)) {
        const qreal size = font.pointSizeF();
        font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        // The fixed font brings its own size, so the application's is carried over. A font sized
        // in pixels reports -1 points, and then the fixed font keeps its own.
        if (size > 0)
            font.setPointSizeF(size);
    }
    m_answer->setFont(font);
    // Tests the result, not the displayed text, so the waiting text and the dash cannot be copied.
    m_copy->setEnabled(!result.isEmpty());
}

void AIPanel::copy()
{
    // Replaces everything on the clipboard, whatever kinds it held, by the answer as plain text.
    if (!m_tab->aiResult().isEmpty())
        QGuiApplication::clipboard()->setText(m_tab->aiResult(), QClipboard::Clipboard);
}

void AIPanel::reject()
{
    // Through the flag, so that the sheet closes once, by the flag's observer, however it was asked.
    if (m_tab->showAIPanel()) {
        // Emits showAIPanelChanged, whose slot calls reject() again before this call returns; that
        // inner call finds the flag false and reaches QDialog::reject(). Closing here as well
        // would finish the dialog twice.
        m_tab->setShowAIPanel(false);
        return;
    }
    QDialog::reject();
}
