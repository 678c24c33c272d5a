/*
 * Mirrors the editor state of a tab in a window-modal dialog: file name, path, busy state and
 * text. Loading and saving are handed to the shell, the tab's change signals bring new state into
 * the widgets, and typing goes back to the tab through textChanged. Two flags steer that exchange:
 * m_loaded gates editing, saving and write-back, and m_updating marks text that came from the tab.
 * Until load() has succeeded, save() returns without doing anything.
 */
#include "Hosts/View/RemoteEditor.h"

#include "App/QuorvaneShell.h"
#include "Files/View/FileSheets.h"
#include "Files/View/LineBreakKey.h"
#include "Hosts/EditableText.h"
#include "Hosts/TerminalTab.h"
#include "Platform/SymbolIcons.h"
#include "Terminal/TerminalSessionController.h"
#include "Views/ViewStyle.h"

#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QStringDecoder>
#include <QTextDocument>
#include <QVBoxLayout>

namespace {

constexpr int kPadding = 16;

// Shows its text on one line, shortened at the start, so the file name at the end stays readable.
class StartElidedLabel final : public QLabel {
public:
    void setFullText(const QString &text)
    {
        // Kept apart from QLabel's own text, which holds only the shortened form; each new width
        // is elided from the full string again, so widening brings characters back.
        m_full = text;
        setToolTip(ViewStyle::plainToolTip(text));
        relayout();
    }
    const QString &fullText() const { return m_full; }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        relayout();
    }

private:
    // ElideLeft cuts at the front: "/srv/www/site/index.html" may become "…site/index.html". The
    // width is raised to at least 1 for a label that has no room yet.
    void relayout() { setText(fontMetrics().elidedText(m_full, Qt::ElideLeft, std::max(width(), 1))); }

    QString m_full;
};

} // namespace

RemoteEditor::RemoteEditor(QuorvaneShell *shell, std::shared_ptr<TerminalTab> tab, QWidget *parent)
    : QDialog(parent)
    , m_shell(shell)
    , m_tab(std::move(tab))
{
    setObjectName(QStringLiteral("RemoteEditor"));
    setWindowModality(Qt::WindowModal);
    setFixedSize(640, 520);
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    const ViewStyle::WindowHeader header = ViewStyle::windowHeader(root, QString(), QStringLiteral("doc.text"));
    m_fileName = header.title;
    m_fileName->setObjectName(QStringLiteral("fileName"));
    m_spinner = new QProgressBar;
    m_spinner->setRange(0, 0); // indeterminate: a busy indicator
    m_spinner->setFixedSize(40, 10);
    m_spinner->setTextVisible(false);
    header.layout->addWidget(m_spinner);

    m_text = new QPlainTextEdit;
    m_text->setObjectName(QStringLiteral("content"));
    m_text->setAccessibleName(QStringLiteral("Inhalt"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(13);
    m_text->setFont(mono);
    m_text->setMinimumSize(560, 380);
    m_text->setFrameShape(QFrame::NoFrame);
    LineBreakKey::install(m_text);
    root->addWidget(m_text, 1);
    root->addWidget(ViewStyle::divider());

    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    auto *path = new StartElidedLabel;
    m_path = path;
    m_path->setObjectName(QStringLiteral("path"));
    // A path is data: without this, one that looks like markup could be rendered as rich text.
    m_path->setTextFormat(Qt::PlainText);
    QFont small = m_path->font();
    small.setPixelSize(10);
    m_path->setFont(small);
    QPalette pathPalette = m_path->palette();
    pathPalette.setColor(QPalette::WindowText, SymbolIcons::secondary(pathPalette));
    m_path->setPalette(pathPalette);
    m_path->setMinimumWidth(1);
    // Ignored keeps the label's text out of the layout's width: setText() runs inside resizeEvent,
    // and a long path must not push the buttons aside.
    m_path->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    footer->addWidget(m_path, 1);
    // No default button: Return belongs to the text.
    auto *cancel = new QPushButton(QStringLiteral("Abbrechen"));
    cancel->setObjectName(QStringLiteral("cancel"));
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &RemoteEditor::reject);
    footer->addWidget(cancel);
    m_save = new QPushButton(QStringLiteral("Speichern"));
    m_save->setObjectName(QStringLiteral("save"));
    m_save->setAutoDefault(false);
    ViewStyle::makeProminent(m_save);
    connect(m_save, &QPushButton::clicked, this, &RemoteEditor::save);
    footer->addWidget(m_save);
    root->addLayout(footer);

    if (m_tab) {
        TerminalTab *tabObject = m_tab.get();
        connect(m_text, &QPlainTextEdit::textChanged, this, [this] {
            // toRawText() keeps no-break spaces, which toPlainText() would turn into ordinary
            // ones. Text that arrives during a load is not written back, since m_loaded is still
            // false then.
            if (m_loaded && !m_updating && m_tab)
                m_tab->setEditContent(EditableText::fromEditor(m_text->document()->toRawText(), u"\n"));
        });
        connect(tabObject, &TerminalTab::editContentChanged, this, &RemoteEditor::showContent);
        connect(tabObject, &TerminalTab::editFileNameChanged, this, &RemoteEditor::sync);
        connect(tabObject, &TerminalTab::editPathChanged, this, &RemoteEditor::sync);
        connect(tabObject, &TerminalTab::editBusyChanged, this, &RemoteEditor::sync);
        connect(tabObject, &TerminalTab::showEditorChanged, this, [this] {
            if (!m_tab->showEditor())
                hide();
        });
    }
    // Also right without a tab: name and path are empty, Save is off and the text is read-only.
    sync();
}

QString RemoteEditor::shownPath() const
{
    // The cast holds because the constructor assigns m_path once, to a StartElidedLabel.
    return static_cast<StartElidedLabel *>(m_path)->fullText();
}

void RemoteEditor::sync()
{
    const bool busy = m_tab && m_tab->editBusy();
    m_fileName->setText(m_tab ? m_tab->editFileName() : QString());
    static_cast<StartElidedLabel *>(m_path)->setFullText(m_tab ? m_tab->editPath() : QString());
    m_spinner->setVisible(busy);
    m_save->setEnabled(m_loaded && !busy);
    m_text->setReadOnly(!m_loaded);
}

void RemoteEditor::showContent()
{
    // An edit that comes back through editContentChanged ends here, as both texts are equal.
    // Replacing the text anyway would reset the cursor and the undo history at each keystroke.
    if (!m_tab || EditableText::fromEditor(m_text->document()->toRawText(), u"\n") == m_tab->editContent())
        return;
    // setPlainText() emits textChanged before it returns, so the flag has to be up around the
    // call.
    m_updating = true;
    m_text->setPlainText(m_tab->editContent());
    m_updating = false;
}

QCoro::Task<bool> RemoteEditor::load(QString remotePath)
{
    // The dialog can be destroyed while the read is awaited, so members may be touched after that
    // only once this pointer has been checked.
    QPointer self(this);
    if (!m_shell || !m_tab)
        co_return false;
    // Dropped before the read starts, so a file loaded earlier can be neither edited nor saved
    // under the new path.
    m_loaded = false;
    // The workspace fills the tab's fields and raises its editor before it starts reading.
    QCoro::Task<bool> opening = m_shell->openEdit(m_tab, remotePath);
    sync();
    show();
    const bool loaded = co_await std::move(opening);
    // Another file opened in the tab meanwhile owns the sheet now.
    if (!self || m_tab->editPath() != remotePath)
        co_return false;
    m_loaded = loaded;
    sync();
    co_return loaded;
}

void RemoteEditor::save()
{
    // Checked here as well as on the button, because save() is public and can be called while the
    // button is disabled.
    if (!m_loaded || !m_shell || !m_tab || m_tab->editBusy())
        return;
    // The task holds the tab; the workspace clears the busy flag and closes the sheet when done.
    // A question comes while the sheet is there to carry it.
    m_shell->saveEdit(
        m_tab, [sheet = QPointer(this)](RemoteWrite::Question question, const QString &name, const QString &reason) {
            // The callback can outlive the dialog; with nobody left to ask, the answer is cancel.
            return sheet ? FileQuestions::askWrite(sheet, question, name, reason) : RemoteWrite::Answer::cancel;
        });
}

void RemoteEditor::reject()
{
    // Lowered first, so the tab no longer asks for the editor by the time the dialog reports its
    // rejection.
    if (m_tab)
        m_tab->setShowEditor(false);
    QDialog::reject();
}
