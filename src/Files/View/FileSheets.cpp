/*
 * Builds the file manager's dialogs: questions that block until they are answered, and sheets that
 * ask for a name, show an entry's properties, edit a text file or list the transfers. The
 * questions reduce to an index into the offered answers, and every other way out counts as
 * cancelling. The form and info sheets report through callbacks given at construction. The editor
 * loads and saves through coroutines on the session, with a few flags deciding what is enabled,
 * and the transfer list redraws itself from the session whenever that signals a change.
 */
#include "Files/View/FileSheets.h"

#include "Files/View/FileListModel.h"
#include "Files/View/LineBreakKey.h"
#include "Hosts/EditableText.h"
#include "Platform/SymbolIcons.h"
#include "SSH/RemotePath.h"
#include "SSH/SSHConnection.h"
#include "Services/FileSizeText.h"
#include "Views/ViewStyle.h"

#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

QLabel *headline(const QString &text)
{
    auto *label = new QLabel(text);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

// Push buttons in a dialog are auto-default from the start, so it has to be switched off here.
// Sheets whose close button should react to Return use an ordinary QPushButton for it and make
// that the default.
QPushButton *plainButton(const QString &text)
{
    auto *button = new QPushButton(text);
    // Return in a field must not confirm by way of a default button.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

} // namespace

// Returns the position of the chosen answer in the given list, or -1 for cancelling. The cancel
// button is never put into the list of buttons, so looking it up fails: with two answers the
// result is 0, 1 or -1. Blocks in a nested event loop until the box closes.
int FileQuestions::ask(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text,
                       const QList<std::pair<QString, QMessageBox::ButtonRole>> &answers)
{
    QMessageBox box(icon, title, text, QMessageBox::NoButton, parent);
    // File names and reasons go into this text; with automatic format detection, a name containing
    // angle brackets could be taken for markup and shown wrongly.
    box.setTextFormat(Qt::PlainText);
    QList<QPushButton *> buttons;
    for (const auto &[label, role] : answers)
        buttons.append(box.addButton(label, role));
    QPushButton *cancel = box.addButton(QStringLiteral("Abbrechen"), QMessageBox::RejectRole);
    // Return and Esc both land on cancelling, so a reflexive key press never overwrites a file.
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.exec();
    return int(buttons.indexOf(qobject_cast<QPushButton *>(box.clickedButton())));
}

// Turns the box's answer into the session's. Questions with a single answer compare with 0, so the
// -1 of a cancelled box becomes Answer::cancel.
FileSession::WriteAnswer FileQuestions::askWrite(QWidget *parent, FileSession::WriteQuestion question,
                                                 const QString &name, const QString &reason)
{
    using Question = FileSession::WriteQuestion;
    using Answer = FileSession::WriteAnswer;
    const QString inPlace = QStringLiteral("Direkt überschreiben");
    const QString inPlaceNote = QStringLiteral(
        "Direkt überschrieben behält die Datei Besitzer, Rechte und Links: Die neuen Daten werden erst vollständig "
        "auf dem Server abgelegt und dann in die Datei kopiert. Schlägt dieses Kopieren fehl (etwa weil der "
        "Speicher voll ist), bleibt die Datei unvollständig.");
    switch (question) {
    case Question::exists:
        return ask(parent, QMessageBox::Question, QStringLiteral("Ersetzen?"),
                   QStringLiteral("„%1“ gibt es auf dem Server schon. Ersetzen?").arg(name),
                   {{QStringLiteral("Ersetzen"), QMessageBox::AcceptRole}}) == 0
                   ? Answer::replace
                   : Answer::cancel;
    case Question::changedOnServer:
        return ask(parent, QMessageBox::Warning, QStringLiteral("Die Datei wurde auf dem Server geändert"),
                   QStringLiteral("Die Datei wurde auf dem Server geändert – „%1“ hat sich geändert, seit sie geladen "
                                  "wurde. Überschreiben ersetzt die Änderungen auf dem Server durch deinen Text.")
                       .arg(name),
                   {{QStringLiteral("Überschreiben"), QMessageBox::DestructiveRole}}) == 0
                   ? Answer::replace
                   : Answer::cancel;
    // Name, reason and note are passed to one arg() call, which fills all places in a single pass.
    // Chained calls would treat a "%2" inside a file name as a place to fill.
    case Question::notReplaceable:
        return ask(parent, QMessageBox::Warning, QStringLiteral("Nicht als Ganzes ersetzbar"),
                   QStringLiteral("„%1“: %2\n\n%3").arg(name, reason, inPlaceNote),
                   {{inPlace, QMessageBox::AcceptRole}}) == 0
                   ? Answer::inPlace
                   : Answer::cancel;
    // The only question with two answers. The case numbers follow the order of the list below, not
    // the order in which the platform arranges the buttons, so reordering the list means changing
    // the cases as well.
    case Question::takesOver:
        switch (ask(parent, QMessageBox::Question, QStringLiteral("Ersetzen oder direkt überschreiben?"),
                    QStringLiteral("„%1“: %2\n\n%3").arg(name, reason, inPlaceNote),
                    {{inPlace, QMessageBox::AcceptRole}, {QStringLiteral("Ersetzen"), QMessageBox::DestructiveRole}})) {
        case 0:
            return Answer::inPlace;
        case 1:
            return Answer::replace;
        default:
            return Answer::cancel;
        }
    // The name is not inserted here: the reason opens the text and has to say by itself which
    // place "dort" refers to.
    case Question::linkedElsewhere:
        return ask(parent, QMessageBox::Question, QStringLiteral("Ersetzen?"),
                   reason + QStringLiteral(" Die Datei dort ersetzen?"),
                   {{QStringLiteral("Ersetzen"), QMessageBox::AcceptRole}}) == 0
                   ? Answer::replace
                   : Answer::cancel;
    // Agreeing to create the file is reported as Answer::replace; there is no separate answer for
    // creating.
    case Question::danglingLink:
        return ask(parent, QMessageBox::Question, QStringLiteral("Verknüpfung ins Leere"),
                   QStringLiteral("„%1“: %2").arg(name, reason),
                   {{QStringLiteral("Anlegen"), QMessageBox::AcceptRole}}) == 0
                   ? Answer::replace
                   : Answer::cancel;
    }
    // A question that none of the cases names counts as cancelled.
    return Answer::cancel;
}

// Progress between 0.0 and 1.0. A finished transfer is complete whatever its counters say, which
// matters for an empty file: its total of 0 would otherwise keep it at 0.0.
double TransferFigures::fraction(const FileSession::Transfer &transfer)
{
    if (transfer.state == FileSession::Transfer::State::done)
        return 1.0;
    // Keeps a total of zero, or a negative one, out of the division.
    if (transfer.total < 1)
        return 0.0;
    // More bytes can arrive than the total announced, for instance when a file grows meanwhile;
    // the cap keeps the bar and the percentage within range.
    return std::min(1.0, double(transfer.transferred) / double(transfer.total));
}

// Cut off rather than rounded, so that 100 does not appear early: 999 of 1000 bytes give 99.9 and
// show as 99.
int TransferFigures::percent(const FileSession::Transfer &transfer)
{
    return int(std::trunc(fraction(transfer) * 100.0));
}

std::optional<qint64> TransferFigures::rate(const FileSession::Transfer &transfer, const QDateTime &now)
{
    const double seconds = double(transfer.startedAt.msecsTo(now)) / 1000.0;
    // Right after the start the span is so short that the quotient would jump wildly. The test
    // also catches a zero span and a negative one, which a clock set back would produce.
    if (seconds <= 0.2)
        return std::nullopt;
    const auto perSecond = qint64(double(transfer.transferred) / seconds);
    // Nothing has been transferred yet, or less than one byte per second, which the conversion cut
    // to zero.
    if (perSecond <= 0)
        return std::nullopt;
    return perSecond;
}

// Asks for one line of text and hands it to onConfirm. The text is passed on exactly as typed,
// without trimming; only an empty field is refused, so a caller that needs stricter rules has to
// check in its callback.
FormSheet::FormSheet(const QString &title, const QString &placeholder, const QString &text,
                     const QString &confirmLabel, std::function<void(const QString &)> onConfirm, QWidget *parent)
    : QDialog(parent)
    , m_content(new QVBoxLayout)
    , m_field(new QLineEdit(text))
    , m_confirm(plainButton(confirmLabel))
    , m_cancel(plainButton(QStringLiteral("Abbrechen")))
{
    setWindowTitle(title);
    setFixedWidth(380);
    auto *column = new QVBoxLayout(this);
    column->setSpacing(14);
    column->addWidget(headline(title));
    m_field->setPlaceholderText(placeholder);
    m_content->setSpacing(4);
    m_content->addWidget(m_field);
    column->addLayout(m_content);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_confirm);
    ViewStyle::makeProminent(m_confirm);
    column->addLayout(buttons);

    // Runs on each change and once by hand, because the initial text was set before the connection
    // existed. Without that call, a sheet opened with an empty field would start with its confirm
    // button enabled.
    const auto sync = [this] { m_confirm->setEnabled(!m_field->text().isEmpty()); };
    connect(m_field, &QLineEdit::textChanged, this, sync);
    sync();
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The callback gets the text while the sheet is still open, and accept() closes it afterwards.
    // The callback is moved into the connection and lives as long as that does.
    connect(m_confirm, &QPushButton::clicked, this, [this, onConfirm = std::move(onConfirm)] {
        if (m_field->text().isEmpty())
            return;
        onConfirm(m_field->text());
        accept();
    });
    // Since no button is a default one, Return is handled here. It goes through click(), so
    // keyboard and mouse share one path, and with an empty field it does nothing.
    connect(m_field, &QLineEdit::returnPressed, this, [this] {
        if (m_confirm->isEnabled())
            m_confirm->click();
    });
}

// Notes join the layout that holds the field, so they appear below it and above the buttons, in
// the order of the calls.
void FormSheet::addNote(const QString &text) { m_content->addWidget(ViewStyle::caption(text, 11)); }

// The folder test comes first: an entry flagged both as a folder and as a link reads "Ordner".
QString InfoSheet::kindText(const RemoteEntry &entry)
{
    if (entry.isDirectory)
        return QStringLiteral("Ordner");
    return entry.isSymlink ? QStringLiteral("Verknüpfung") : QStringLiteral("Datei");
}

// Gives the readable size and the exact number of bytes beside it, since the readable one may be
// rounded. A folder gets a dash instead of a number.
QString InfoSheet::sizeText(const RemoteEntry &entry)
{
    if (entry.isDirectory)
        return QStringLiteral("\u2014");
    return fileSizeText(entry.size) + QStringLiteral(" (") + QString::number(entry.size) + QStringLiteral(" Bytes)");
}

// Shows the entry as it was when the sheet was built: the values are copied into labels, and
// nothing here updates them later.
InfoSheet::InfoSheet(const RemoteEntry &entry, const QString &folder, std::function<void()> onChangeMode,
                     QWidget *parent)
    : QDialog(parent)
    , m_changeMode(plainButton(QStringLiteral("Rechte ändern…")))
    , m_close(new QPushButton(QStringLiteral("Schließen")))
{
    setWindowTitle(QStringLiteral("Informationen"));
    setFixedWidth(380);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *header = new QWidget;
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setSpacing(12);
    auto *icon = new QLabel;
    icon->setObjectName(QStringLiteral("infoIcon"));
    icon->setProperty("symbol", FileListModel::symbolOf(entry));
    SymbolIcons::follow(icon, FileListModel::symbolOf(entry), 30,
                        entry.isDirectory ? SymbolIcons::Tint([](const QPalette &) { return SymbolIcons::accent(); })
                                          : SymbolIcons::Tint(&SymbolIcons::secondary));
    headerRow->addWidget(icon);
    auto *names = new QVBoxLayout;
    names->setSpacing(2);
    auto *name = headline(entry.name);
    name->setWordWrap(true);
    names->addWidget(name);
    names->addWidget(ViewStyle::caption(kindText(entry), 11));
    headerRow->addLayout(names, 1);
    column->addWidget(header);
    column->addWidget(ViewStyle::divider());

    auto *properties = new QWidget;
    auto *grid = new QGridLayout(properties);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(8);
    const QList<std::pair<QString, QString>> rows = {
        {QStringLiteral("Pfad"), RemotePath(folder).child(entry.name.toUtf8()).text()},
        {QStringLiteral("Ziel"), entry.isSymlink ? entry.linkTargetText() : QString()},
        {QStringLiteral("Größe"), sizeText(entry)},
        {QStringLiteral("Geändert"), entry.modified},
        {QStringLiteral("Rechte"), entry.permissions},
    };
    for (const auto &[label, value] : rows) {
        // Only a link has a target.
        if (label == QStringLiteral("Ziel") && !entry.isSymlink)
            continue;
        QLabel *title = ViewStyle::caption(label, 11);
        title->setFixedWidth(70);
        title->setAlignment(Qt::AlignRight | Qt::AlignTop);
        auto *text = new QLabel(value);
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        QFont small = text->font();
        small.setPixelSize(11);
        text->setFont(small);
        // Read once, before either widget is added. Adding the title makes the grid grow, so
        // asking again for the value would place it one row lower. A skipped target row leaves no
        // gap either.
        const int row = grid->rowCount();
        grid->addWidget(title, row, 0, Qt::AlignTop);
        grid->addWidget(text, row, 1, Qt::AlignTop);
        // Keeps the value's label under its German title, which is the key rowValue searches for.
        m_rows.append({label, text});
    }
    grid->setColumnStretch(1, 1);
    column->addWidget(properties);
    column->addWidget(ViewStyle::divider());

    auto *footer = new QWidget;
    auto *buttons = new QHBoxLayout(footer);
    buttons->addWidget(m_changeMode);
    buttons->addStretch(1);
    buttons->addWidget(m_close);
    m_close->setDefault(true);
    column->addWidget(footer);

    connect(m_close, &QPushButton::clicked, this, &QDialog::accept);
    // The sheet closes before the callback runs, so a sheet opened by the callback does not come
    // up over this one.
    connect(m_changeMode, &QPushButton::clicked, this, [this, onChangeMode = std::move(onChangeMode)] {
        accept();
        onChangeMode();
    });
}

// The text shown beside a label. An empty result is ambiguous: the label may be unknown, its row
// may have been left out (the target of an entry that is no link), or the value itself may be
// empty.
QString InfoSheet::rowValue(const QString &label) const
{
    for (const auto &[title, value] : m_rows) {
        if (title == label)
            return value->text();
    }
    return {};
}

// Only builds the widgets; reading the file waits for the first showEvent. Until then no file is
// loaded and Save stays disabled.
EditorSheet::EditorSheet(FileSession *session, RemoteEntry entry, QWidget *parent)
    : QDialog(parent)
    , m_session(session)
    , m_entry(std::move(entry))
    , m_editor(new QPlainTextEdit)
    , m_spinner(new QProgressBar)
    , m_message(new QLabel)
    , m_save(plainButton(QStringLiteral("Speichern")))
    , m_cancel(plainButton(QStringLiteral("Abbrechen")))
{
    setWindowTitle(m_entry.name);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *header = new QWidget;
    auto *headerRow = new QHBoxLayout(header);
    auto *icon = new QLabel;
    SymbolIcons::follow(icon, QStringLiteral("doc.text"), 16);
    headerRow->addWidget(icon);
    headerRow->addWidget(headline(m_entry.name));
    headerRow->addStretch(1);
    // A range from 0 to 0 makes the bar a busy indicator without a percentage.
    m_spinner->setRange(0, 0);
    m_spinner->setTextVisible(false);
    m_spinner->setFixedWidth(60);
    headerRow->addWidget(m_spinner);
    column->addWidget(header);
    column->addWidget(ViewStyle::divider());
    m_editor->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_editor->setMinimumSize(560, 360);
    LineBreakKey::install(m_editor);
    column->addWidget(m_editor, 1);
    column->addWidget(ViewStyle::divider());
    m_message->setObjectName(QStringLiteral("editorMessage"));
    m_message->setWordWrap(true);
    // The message repeats the session's status, which is shown literally rather than searched for
    // markup.
    m_message->setTextFormat(Qt::PlainText);
    m_message->setContentsMargins(10, 6, 10, 0);
    m_message->hide();
    column->addWidget(m_message);
    auto *footer = new QWidget;
    auto *buttons = new QHBoxLayout(footer);
    buttons->addWidget(m_cancel);
    buttons->addStretch(1);
    ViewStyle::makeProminent(m_save);
    buttons->addWidget(m_save);
    column->addWidget(footer);

    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_save, &QPushButton::clicked, this, [this] { QCoro::connect(save(), this, [] {}); });
    auto *saveKey = new QShortcut(QKeySequence::Save, this);
    saveKey->setContext(Qt::WindowShortcut);
    // A shortcut does not know the button's state, so it is checked here; otherwise the keys would
    // start a save while the button is disabled.
    connect(saveKey, &QShortcut::activated, this, [this] {
        if (m_save->isEnabled())
            QCoro::connect(save(), this, [] {});
    });
    sync();
}

// A dialog gets a show event each time it is shown, not just the first time. The flag keeps the
// load to one run, since a second one would replace the user's edits with the server's text.
void EditorSheet::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (m_started)
        return;
    m_started = true;
    QCoro::connect(load(), this, [] {});
}

// Fetches the text and puts it into the editor. A missing session and a failed read end the same
// way: an empty editor whose text cannot be saved.
QCoro::Task<> EditorSheet::load()
{
    // Taken before the first co_await, because the sheet can be destroyed while the coroutine
    // waits. After resuming, members may be touched only once this pointer has been found
    // non-null.
    QPointer self(this);
    m_loading = true;
    sync();
    std::optional<RemoteTextFile> loaded;
    if (m_session)
        loaded = co_await m_session->readTextFile(m_entry);
    // The load belongs to this sheet alone: once it is gone, the text goes nowhere.
    if (!self)
        co_return;
    // Bytes that were not UTF-8 show as U+FFFD: writing them back would destroy the file, so such a
    // file (and a load that failed) is never text that can be saved.
    m_file = loaded.value_or(RemoteTextFile());
    m_editor->setPlainText(m_file.text());
    m_editor->document()->setModified(false);
    m_loading = false;
    sync();
}

// Writes the editor's text and closes the sheet on success. The text is taken with toRawText
// because toPlainText would turn non-breaking spaces into ordinary ones and so alter the file.
QCoro::Task<> EditorSheet::save()
{
    // Button and shortcut both lead here. The flags turn away a second call while a load or an
    // earlier save is still waiting, so two writes from this sheet never overlap.
    if (!m_file.isText() || m_loading || m_saving || !m_session)
        co_return;
    QPointer self(this);
    m_saving = true;
    sync();
    // Compared by text inside: setting the whole text clears the document's modified flag, and an
    // edit undone is no change.
    const bool saved = co_await m_session->writeTextFile(
        m_entry, m_file, EditableText::fromEditor(m_editor->document()->toRawText(), u"\n"));
    if (!self)
        co_return;
    // Cleared before the outcome is looked at, so that after a failure the sync() at the end
    // enables Save again.
    m_saving = false;
    if (saved) {
        accept();
        co_return;
    }
    // The status line says why; the text stays for another try.
    if (m_session)
        m_message->setText(m_session->status());
    m_message->show();
    // A window's layout leaves the height a wrapped label needs out of its minimum: the label asks
    // for it, and the sheet grows when the reason would not fit.
    m_message->setMinimumHeight(m_message->heightForWidth(m_editor->width()));
    // Grows but never shrinks, which keeps a size the user has chosen: if the layout asks for 480,
    // a sheet 450 high becomes 480 and one 700 high stays at 700. The width is left alone.
    resize(width(), std::max(height(), sizeHint().height()));
    sync();
}

// Derives what is visible and enabled from the file and the two flags. Nothing calls it
// automatically, so code that changes m_file, m_loading or m_saving has to call it afterwards. The
// spinner stands for loading only; a running save shows just as a disabled button.
void EditorSheet::sync()
{
    m_spinner->setVisible(m_loading);
    m_save->setEnabled(m_file.isText() && !m_loading && !m_saving);
}

TransfersSheet::TransfersSheet(FileSession *session, QWidget *parent)
    : QDialog(parent)
    , m_session(session)
    , m_rows(new QWidget)
    , m_rowsLayout(new QVBoxLayout(m_rows))
{
    setWindowTitle(QStringLiteral("Übertragungen"));
    setFixedSize(460, 360);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *header = new QWidget;
    auto *headerRow = new QHBoxLayout(header);
    headerRow->addWidget(headline(QStringLiteral("Übertragungen")));
    headerRow->addStretch(1);
    auto *close = new QPushButton(QStringLiteral("Schließen"));
    close->setDefault(true);
    headerRow->addWidget(close);
    column->addWidget(header);
    column->addWidget(ViewStyle::divider());
    m_rowsLayout->setAlignment(Qt::AlignTop);
    column->addWidget(ViewStyle::scrollArea(m_rows), 1);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    // Without a session there is nothing to follow, and the list stays at its line for no
    // transfers.
    if (session)
        connect(session, &FileSession::transfersChanged, this, &TransfersSheet::rebuild);
    rebuild();
}

// Discards all rows and builds them anew from the session's current list, so no row has to be
// matched to its transfer. Pointers to row widgets are therefore invalid after each change.
void TransfersSheet::rebuild()
{
    // takeAt gives up the layout item but leaves its widget a child of m_rows. Both have to be
    // deleted, or old rows would stay visible beneath the new ones; deleting a row takes its
    // labels and bar along.
    while (QLayoutItem *item = m_rowsLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QList<FileSession::Transfer> transfers = m_session ? m_session->transfers() : QList<FileSession::Transfer>();
    if (transfers.isEmpty()) {
        QLabel *none = ViewStyle::caption(QStringLiteral("Noch keine Übertragungen."), 13);
        none->setObjectName(QStringLiteral("transferLine"));
        m_rowsLayout->addWidget(none);
        return;
    }
    // Read once, so that the speeds of all rows refer to the same moment.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const FileSession::Transfer &transfer : transfers) {
        using State = FileSession::Transfer::State;
        auto *row = new QWidget;
        auto *lines = new QVBoxLayout(row);
        lines->setContentsMargins(0, 2, 0, 2);
        lines->setSpacing(4);
        auto *top = new QHBoxLayout;
        top->setSpacing(10);
        // The last branch is the running state. The same colour serves the arrow, the closing
        // symbol and the reason for a failure.
        const QColor colour = transfer.state == State::done     ? QColor(0x34, 0xc7, 0x59)
                              : transfer.state == State::failed ? QColor(0xff, 0x3b, 0x30)
                                                                : SymbolIcons::accent();
        auto *arrow = new QLabel;
        SymbolIcons::follow(arrow,
                            transfer.isUpload ? QStringLiteral("arrow.up.circle.fill")
                                              : QStringLiteral("arrow.down.circle.fill"),
                            16, [colour](const QPalette &) { return colour; });
        top->addWidget(arrow);
        top->addWidget(new QLabel(transfer.name), 1);
        // Collects the state as text for rowText. For a running transfer the same text is on
        // screen; afterwards a symbol is drawn and the check mark or cross exists only in the
        // property.
        QString mark;
        if (transfer.state == State::running) {
            mark = QString::number(TransferFigures::percent(transfer)) + QStringLiteral(" %");
            top->addWidget(ViewStyle::caption(mark, 11));
        } else {
            mark = transfer.state == State::done ? QStringLiteral("✓") : QStringLiteral("✗");
            auto *done = new QLabel;
            SymbolIcons::follow(done,
                                transfer.state == State::done ? QStringLiteral("checkmark.circle.fill")
                                                              : QStringLiteral("xmark.circle.fill"),
                                14, [colour](const QPalette &) { return colour; });
            top->addWidget(done);
        }
        lines->addLayout(top);
        QString detail;
        if (transfer.state == State::running) {
            auto *bar = new QProgressBar;
            // A thousand steps let the bar move more finely than the whole percentages above it: a
            // fraction of 0.4567 sets it to 456, while the caption says 45 %.
            bar->setRange(0, 1000);
            bar->setValue(int(TransferFigures::fraction(transfer) * 1000.0));
            bar->setTextVisible(false);
            bar->setMaximumHeight(6);
            lines->addWidget(bar);
            detail = fileSizeText(transfer.transferred) + QStringLiteral(" / ") + fileSizeText(transfer.total);
            QString speed;
            if (const std::optional<qint64> rate = TransferFigures::rate(transfer, now))
                speed = fileSizeText(*rate) + QStringLiteral("/s");
            auto *figures = new QHBoxLayout;
            figures->addWidget(ViewStyle::caption(detail, 10));
            figures->addStretch(1);
            figures->addWidget(ViewStyle::caption(speed, 10));
            lines->addLayout(figures);
            if (!speed.isEmpty())
                detail += QStringLiteral(" ") + speed;
        } else {
            // Once a transfer has ended only the total is shown, so a failed one does not tell
            // here how far it got.
            detail = fileSizeText(transfer.total);
            lines->addWidget(ViewStyle::caption(detail, 10));
            // Why it failed stays beside it, long after the status line has moved on.
            if (transfer.state == State::failed && !transfer.reason.isEmpty()) {
                QLabel *reason = ViewStyle::caption(transfer.reason, 11, colour);
                reason->setObjectName(QStringLiteral("transferReason"));
                reason->setTextFormat(Qt::PlainText);
                lines->addWidget(reason);
                detail += QStringLiteral(" | ") + transfer.reason;
            }
        }
        row->setObjectName(QStringLiteral("transferRow"));
        // Sums up the row as name, mark and detail, since its contents are spread over several
        // widgets. A failed transfer reads like "a.txt | ✗ | size | reason", a finished one ends
        // after the size.
        row->setProperty("rowText", transfer.name + QStringLiteral(" | ") + mark + QStringLiteral(" | ") + detail);
        m_rowsLayout->addWidget(row);
    }
}

// Reads the texts back from the rows in display order. With no transfers the result is not empty:
// it holds the one placeholder line, which is a plain label and is told apart from real rows by
// its object name.
QStringList TransfersSheet::rowTexts() const
{
    QStringList texts;
    for (int i = 0; i < m_rowsLayout->count(); ++i) {
        QWidget *row = m_rowsLayout->itemAt(i)->widget();
        if (!row)
            continue;
        texts.append(row->objectName() == QLatin1String("transferLine") ? qobject_cast<QLabel *>(row)->text()
                                                                         : row->property("rowText").toString());
    }
    return texts;
}
