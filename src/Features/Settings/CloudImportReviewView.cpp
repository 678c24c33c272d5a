/*
 * Puts a sync file's changes before the user as plain text and turns the answer into the dialog's
 * result. The constructor does all the work: introduction, list, advice and buttons. Nothing is
 * applied here; whoever opens the dialog acts on accepted or rejected.
 */
#include "Features/Settings/CloudImportReviewView.h"

#include "Services/VisibleText.h"
#include "Views/ViewStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QTextOption>
#include <QVBoxLayout>

// The changes are listed in the order given, and the introduction says that what runs by itself
// stands at the top, so the caller has to put those entries first.
CloudImportReviewView::CloudImportReviewView(const QString &device, const QDateTime &writtenAt,
                                             const QStringList &changes, QWidget *parent)
    : QDialog(parent)
    , m_intro(new QLabel)
    , m_changes(new QPlainTextEdit)
    , m_apply(new QPushButton(QStringLiteral("Übernehmen")))
    , m_discard(new QPushButton(QStringLiteral("Verwerfen")))
{
    setObjectName(QStringLiteral("cloudImportReview"));
    setWindowTitle(QStringLiteral("Sync-Datei übernehmen?"));
    setMinimumWidth(520);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(10);

    auto *head = new QHBoxLayout;
    head->setSpacing(12);
    auto *icon = new QLabel;
    const int side = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, this).pixmap(side, side));
    head->addWidget(icon, 0, Qt::AlignTop);
    // The device's name comes from the file too.
    m_intro->setTextFormat(Qt::PlainText);
    // Both values go into one arg() call, which fills the places in a single pass: a device name
    // that contains "%2" is shown as it is and does not swallow the date.
    m_intro->setText(
        QStringLiteral("Die Sync-Datei im Cloud-Ordner, geschrieben von „%1“ am %2, fügt Profile oder "
                       "Snippets hinzu, entfernt welche oder ändert, wohin sich Profile verbinden oder "
                       "was ausgeführt wird. Was von selbst läuft, steht oben:")
            .arg(VisibleText::of(device), writtenAt.toLocalTime().toString(QStringLiteral("dd.MM.yyyy 'um' HH:mm"))));
    m_intro->setWordWrap(true);
    head->addWidget(m_intro, 1);
    layout->addLayout(head);

    // Names and commands come from the file: plain text, and wrapped anywhere, so that a command
    // with no space in it still shows to its end.
    QStringList lines;
    // The bullet marks where a change begins, so a wrapped long command is not taken for several
    // changes.
    for (const QString &change : changes)
        lines << QStringLiteral("\u2022 ") + change;
    m_changes->setPlainText(lines.join(QLatin1Char('\n')));
    m_changes->setReadOnly(true);
    m_changes->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_changes->setAccessibleName(QStringLiteral("Änderungen"));
    m_changes->setMinimumHeight(160);
    layout->addWidget(m_changes, 1);

    layout->addWidget(ViewStyle::caption(
        QStringLiteral("Übernimm sie nur, wenn du diese Änderungen auf einem deiner Computer selbst gemacht hast."),
        12));

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_discard);
    buttons->addWidget(m_apply);
    layout->addLayout(buttons);
    // Buttons in a dialog are auto-default unless told otherwise, and this one would become the
    // default as soon as it had the focus. Without that, Return keeps meaning "Verwerfen".
    m_apply->setAutoDefault(false);
    m_discard->setDefault(true);
    connect(m_apply, &QPushButton::clicked, this, &QDialog::accept);
    // Escape and closing the window reject as well, through QDialog itself, so accepting takes a
    // press of "Übernehmen".
    connect(m_discard, &QPushButton::clicked, this, &QDialog::reject);
    m_discard->setFocus();
    resize(560, 380);
}
