/*
 * Shows the uncommitted changes stored in a terminal tab and asks for a new fetch when they are
 * missing or belong to another directory. The tab is the only store: load() hands it to the shell
 * class, and the tab's busy and result signals lead back to sync(), which picks one of four pages
 * from that state. The first showing and later directory changes can each start a fetch, with
 * m_started telling the two phases apart. Closing goes through the tab's flag, whose observer then
 * closes the dialog.
 */
#include "Hosts/View/GitDiffSheet.h"

#include "App/QuorvaneShell.h"
#include "Hosts/TerminalTab.h"
#include "Hosts/View/CodeLinesView.h"
#include "Platform/SymbolIcons.h"
#include "Services/VisibleText.h"
#include "Terminal/TerminalSessionController.h"
#include "Views/BridgeColors.h"
#include "Views/ViewStyle.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// A path that keeps its end when it does not fit: the folder's own name matters most.
class LeftElidedLabel : public QLabel {
public:
    // The whole path is kept apart from the label's own text, which holds only what fits; the tool
    // tip shows all of it.
    void setFullText(const QString &text)
    {
        m_full = text;
        setToolTip(ViewStyle::plainToolTip(text));
        refit();
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        // The base class goes first; the new width then decides how much of the path fits.
        QLabel::resizeEvent(event);
        refit();
    }

private:
    // Always cut from m_full, not from the text on display, so that a wider label gets back what a
    // narrower one dropped. "/srv/app/web" may show as "…/app/web".
    void refit() { setText(fontMetrics().elidedText(m_full, Qt::ElideLeft, std::max(0, width()))); }
    QString m_full;
};

// Added and removed lines get a text colour and the same colour at 10 percent behind it; hunk and
// file lines only a text colour.
CodeLinesView::Row styled(const DiffHunkLine &line)
{
    // There is no default branch, so a compiler that checks enum switches can point here when a
    // kind is added. Context lines leave the switch and get no colours of their own.
    switch (line.kind) {
    case DiffHunkLine::Kind::add:
        return {line.text, BridgeColors::green(), BridgeColors::faded(BridgeColors::green(), 0.10)};
    case DiffHunkLine::Kind::remove:
        return {line.text, BridgeColors::red(), BridgeColors::faded(BridgeColors::red(), 0.10)};
    case DiffHunkLine::Kind::hunk:
        return {line.text, BridgeColors::cyan(), {}, true};
    case DiffHunkLine::Kind::file:
        return {line.text, QColor(142, 142, 147), {}, true};
    case DiffHunkLine::Kind::context:
        break;
    }
    return {line.text, {}, {}};
}

} // namespace

// Shares ownership of the tab, which must not be null and must have a controller: both are used at
// once.
GitDiffSheet::GitDiffSheet(std::shared_ptr<TerminalTab> tab, QWidget *parent)
    : QDialog(parent)
    , m_tab(std::move(tab))
{
    setObjectName(QStringLiteral("GitDiffSheet"));
    setWindowTitle(QStringLiteral("Änderungen"));
    setWindowModality(Qt::WindowModal);
    setFixedSize(760, 540);
    const qreal ratio = devicePixelRatioF();
    const QColor text = palette().color(QPalette::WindowText);

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(12, 12, 12, 12);
    header->setSpacing(10);
    auto *icon = new QLabel;
    icon->setPixmap(SymbolIcons::pixmap(QStringLiteral("plusminus.circle"), text, 16, ratio));
    header->addWidget(icon);
    auto *title = new QLabel(QStringLiteral("Änderungen"));
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    header->addWidget(title);
    m_directory = new LeftElidedLabel;
    m_directory->setObjectName(QStringLiteral("directory"));
    m_directory->setTextFormat(Qt::PlainText);
    QFont caption = m_directory->font();
    // One point smaller than normal but never below 7: 9 pt becomes 8, 7.5 pt becomes 7.
    caption.setPointSizeF(std::max(7.0, caption.pointSizeF() - 1));
    m_directory->setFont(caption);
    QPalette captionPalette = m_directory->palette();
    captionPalette.setColor(QPalette::WindowText, SymbolIcons::secondary(captionPalette));
    m_directory->setPalette(captionPalette);
    m_directory->setMinimumWidth(40);
    // With the width hint ignored, the path takes the room the stretch leaves it. This also
    // matters for refit(), which changes the text during a resize: its length must not ask the
    // layout for another width.
    m_directory->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    header->addWidget(m_directory, 1);
    m_reload = new QToolButton;
    m_reload->setObjectName(QStringLiteral("reload"));
    m_reload->setAutoRaise(true);
    const QPixmap reload = SymbolIcons::pixmap(QStringLiteral("arrow.clockwise"), text, 16, ratio);
    if (reload.isNull())
        m_reload->setText(QStringLiteral("\u21BB"));
    else
        m_reload->setIcon(QIcon(reload));
    m_reload->setToolTip(QStringLiteral("Neu laden"));
    m_reload->setAccessibleName(QStringLiteral("Neu laden"));
    connect(m_reload, &QToolButton::clicked, this, &GitDiffSheet::load);
    header->addWidget(m_reload);
    m_done = new QPushButton(QStringLiteral("Fertig"));
    m_done->setObjectName(QStringLiteral("done"));
    m_done->setDefault(true);
    connect(m_done, &QPushButton::clicked, this, &GitDiffSheet::reject);
    header->addWidget(m_done);
    root->addLayout(header);
    root->addWidget(ViewStyle::divider());

    // Its four pages are the ones page() names. The empty page is added first and is therefore
    // current until sync() chooses.
    m_content = new QStackedWidget;
    m_empty = new QWidget;
    m_content->addWidget(m_empty);

    m_loading = new QWidget;
    auto *loading = new QVBoxLayout(m_loading);
    loading->addStretch(1);
    auto *spinner = new QProgressBar;
    // A range from 0 to 0 makes the bar run without a known end.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(60, 8);
    loading->addWidget(spinner, 0, Qt::AlignHCenter);
    loading->addSpacing(6);
    loading->addWidget(ViewStyle::caption(QStringLiteral("Lade git diff …"), 11), 0, Qt::AlignHCenter);
    loading->addStretch(1);
    m_content->addWidget(m_loading);

    m_message = new QWidget;
    auto *message = new QVBoxLayout(m_message);
    message->setContentsMargins(40, 40, 40, 40);
    message->setSpacing(10);
    message->addStretch(1);
    m_messageSymbol = new QLabel;
    m_messageSymbol->setObjectName(QStringLiteral("messageSymbol"));
    message->addWidget(m_messageSymbol, 0, Qt::AlignHCenter);
    m_messageText = new QLabel;
    m_messageText->setObjectName(QStringLiteral("message"));
    // An error's text comes from the result and is shown letter for letter, never read as markup.
    m_messageText->setTextFormat(Qt::PlainText);
    m_messageText->setWordWrap(true);
    m_messageText->setAlignment(Qt::AlignHCenter);
    QPalette secondary = m_messageText->palette();
    secondary.setColor(QPalette::WindowText, SymbolIcons::secondary(secondary));
    m_messageText->setPalette(secondary);
    message->addWidget(m_messageText);
    message->addStretch(1);
    m_content->addWidget(m_message);

    m_lines = new CodeLinesView;
    m_lines->setObjectName(QStringLiteral("diff"));
    m_lines->setVerticalPadding(6);
    m_content->addWidget(m_lines);
    root->addWidget(m_content, 1);

    TerminalTab *tabObject = m_tab.get();
    connect(tabObject, &TerminalTab::diffBusyChanged, this, &GitDiffSheet::sync);
    connect(tabObject, &TerminalTab::diffResultChanged, this, &GitDiffSheet::sync);
    // Someone cleared the flag, either reject() below or code elsewhere; reject() now finds it
    // false and closes.
    connect(tabObject, &TerminalTab::showDiffChanged, this, [this] {
        if (!m_tab->showDiff())
            reject();
    });
    // The shell moved on: what the sheet shows belongs to the directory it left.
    connect(m_tab->controller(), &TerminalSessionController::currentDirectoryChanged, this, [this] {
        // First show the new directory, then decide about fetching. Before the first showing
        // nothing is fetched; showEvent() makes up for it.
        sync();
        if (m_started && resultIsOutdated())
            load();
    });
    // The tab may already hold a result or be busy from an earlier sheet, so the first page comes
    // from its present state.
    sync();
}

// Gives nothing back: progress and result show up through the tab's signals and sync().
void GitDiffSheet::load()
{
    QuorvaneShell::loadDiff(m_tab);
}

// No result at all does not count as outdated; showEvent() asks about that separately. While a
// fetch runs the answer is also no, so moving to another directory during it does not start a
// second one. A result for /srv/a with the shell now in /srv/b is outdated.
bool GitDiffSheet::resultIsOutdated() const
{
    const std::optional<GitDiffResult> &result = m_tab->diffResult();
    return result && !m_tab->diffBusy() && result->directory != m_tab->controller()->currentDirectory();
}

void GitDiffSheet::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // A result from before shows as it is while the shell is still where it was; "Neu laden"
    // fetches again.
    if (!m_started && (!m_tab->diffResult() || resultIsOutdated()))
        load();
    // Set after the check above, so only the first showing can fetch from here; a later show
    // event, as after hiding the window, leaves the result alone. From now on directory changes
    // may fetch by themselves.
    m_started = true;
}

// Read from the widget on display instead of a stored name, so the two cannot drift apart.
QString GitDiffSheet::page() const
{
    QWidget *current = m_content->currentWidget();
    return current == m_loading   ? QStringLiteral("loading")
           : current == m_message ? QStringLiteral("message")
           : current == m_lines   ? QStringLiteral("diff")
                                  : QStringLiteral("empty");
}

// The symbol's name is kept because it cannot be told from the finished pixmap; messageSymbol()
// returns it.
void GitDiffSheet::showMessage(const QString &symbol, const QString &text, const QColor &colour)
{
    m_messageSymbolName = symbol;
    m_messageSymbol->setPixmap(SymbolIcons::pixmap(symbol, colour, 34, devicePixelRatioF()));
    m_messageText->setText(text);
    m_content->setCurrentWidget(m_message);
}

// Works out the whole view from the tab and stores no state of its own, so it may be called at any
// time and as often as wanted. The order decides: busy comes before an old result, and that before
// the empty page.
void GitDiffSheet::sync()
{
    const std::optional<QString> &directory = m_tab->controller()->currentDirectory();
    // The label disappears while the shell's directory is unknown.
    m_directory->setVisible(directory.has_value());
    if (directory)
        static_cast<LeftElidedLabel *>(m_directory)->setFullText(VisibleText::of(*directory));
    // Disabled during a fetch, so that a second click cannot ask for another one.
    m_reload->setEnabled(!m_tab->diffBusy());
    if (m_tab->diffBusy()) {
        m_content->setCurrentWidget(m_loading);
        return;
    }
    const std::optional<GitDiffResult> &result = m_tab->diffResult();
    if (!result) {
        m_content->setCurrentWidget(m_empty);
        return;
    }
    switch (result->kind) {
    case GitDiffResult::Kind::diff: {
        QList<CodeLinesView::Row> rows;
        // The two extra places are for the heading and the divider: 3 untracked files and 40 diff
        // lines need at most 45 rows.
        rows.reserve(result->lines.size() + result->untracked.size() + 2);
        // Untracked files do not appear in the output of git diff, so they get a section of their
        // own above it. Without any, heading and divider are left out as well.
        if (!result->untracked.isEmpty()) {
            CodeLinesView::Row heading{QStringLiteral("Neue Dateien (untracked)"), {}, {}};
            heading.caption = true;
            heading.secondary = true;
            rows.append(heading);
            // The full-width plus where the fixed-width font has it, a plain one where it would
            // show as a missing glyph.
            const bool fullWidth = QFontMetrics(QFontDatabase::systemFont(QFontDatabase::FixedFont)).inFontUcs4(0xFF0B);
            const QString plus = fullWidth ? QStringLiteral("\uFF0B ") : QStringLiteral("+ ");
            for (const QString &file : result->untracked)
                rows.append({plus + file, BridgeColors::green(), {}});
            // A row without text, only separating the file list from the diff.
            CodeLinesView::Row divider;
            divider.divider = true;
            rows.append(divider);
        }
        for (const DiffHunkLine &line : result->lines)
            rows.append(styled(line));
        m_lines->setRows(std::move(rows));
        m_content->setCurrentWidget(m_lines);
        break;
    }
    case GitDiffResult::Kind::error:
        // The only kind that brings its own text; the others use fixed ones.
        showMessage(QStringLiteral("exclamationmark.triangle"), result->message, BridgeColors::red());
        break;
    case GitDiffResult::Kind::clean:
        showMessage(QStringLiteral("checkmark.seal"), QStringLiteral("Keine Änderungen im Arbeitsverzeichnis."),
                    BridgeColors::green());
        break;
    case GitDiffResult::Kind::notARepo:
        showMessage(QStringLiteral("folder"), QStringLiteral("Hier ist kein Git-Repository."),
                    SymbolIcons::secondary(palette()));
        break;
    case GitDiffResult::Kind::noLocation:
        showMessage(
            QStringLiteral("questionmark.folder"),
            QStringLiteral(
                "Die Shell meldet nicht, in welchem Ordner sie ist (das tun hier nur bash und zsh), darum hilft "
                "auch kein „cd“, und im Home-Ordner liegt kein Git-Repository. Sobald Claude Code "
                "eine Datei des Repositorys mit vollem Pfad nennt, findet „Neu laden“ es. Dauerhaft "
                "hilft bash oder zsh als Login-Shell auf dem Server."),
            BridgeColors::orange());
        break;
    }
}

void GitDiffSheet::reject()
{
    // First pass: only clear the flag. The observer set up in the constructor calls back in and
    // the second pass closes the dialog.
    if (m_tab->showDiff()) {
        m_tab->setShowDiff(false);
        return;
    }
    QDialog::reject();
}
