/*
 * Builds the welcome page: a fixed header, a scrolling list of tips and a footer with one start
 * button. The tip texts come from tips(), which the constructor turns into one row of icon, title
 * and wrapped text per entry. The first row depends on whether there is a tray, so its two labels
 * are remembered and setWithTray() can rewrite them later without rebuilding the page. Clicking
 * the button and pressing Return both end in the onClose callback; the page does not hide or close
 * itself.
 */
#include "Hosts/View/HubTipsView.h"

#include "Platform/SymbolIcons.h"
#include "Platform/TrayIcon.h"
#include "Views/BrandMark.h"
#include "Views/ViewStyle.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// Sizes are in device-independent pixels, the unit the layout of this window is measured in.
constexpr int kPadding = 16;
// The icon column is wider than the icon: a 16 pixel icon centred in 26 leaves 5 on each side.
// With the padding of 16 and the row spacing of 12, tip texts start 16 + 26 + 12 = 54 pixels from
// the left edge of the tips page.
constexpr int kIconColumn = 26;
constexpr int kIconSize = 16;

// Works on a copy of the widget's font, so family and style carry over while the widget's own font
// stays as it is.
QFont sizedFont(const QWidget *widget, int pixelSize, QFont::Weight weight = QFont::Normal)
{
    QFont f = widget->font();
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    return f;
}

// Dimmed text in whichever look the window has now or takes later.
void setSecondary(QLabel *label)
{
    label->setForegroundRole(QPalette::PlaceholderText);
}

} // namespace

// The home tip must stay first: the constructor remembers the labels of the first row, and
// setWithTray() reads the first entry. Only that entry depends on withTray, and both variants use
// the same icon, so switching between them needs new texts but no new pixmap.
QList<HubTipsView::Tip> HubTipsView::tips(bool withTray)
{
    // The first tip says where the program lives: its tray icon, or without a tray its main window,
    // which then stays the way in. Strg+Umschalt stands for the Command key: plain Ctrl keys belong
    // to the shell in a terminal.
    const Tip home =
        withTray
            ? Tip{QStringLiteral("menubar.arrow.up.rectangle"), QStringLiteral("Quorvane lebt im Infobereich"),
                  QStringLiteral("Klick aufs Quorvane-Symbol im Infobereich der Leiste — von dort startest du alles.")}
            : Tip{QStringLiteral("menubar.arrow.up.rectangle"), QStringLiteral("Quorvane lebt im Hauptfenster"),
                  QStringLiteral("Von dort startest du alles: Profile, Sitzungen, Einstellungen.")};
    return {
        home,
        {QStringLiteral("server.rack"), QStringLiteral("Terminal vs. Dateien"),
         QStringLiteral("Klick auf den Profil-Namen → Terminal. Klick auf das Ordner-Symbol → SFTP-Datei-Manager.")},
        {QStringLiteral("command"), QStringLiteral("Befehls-Palette (Strg+Umschalt+K)"),
         QStringLiteral("Server, Dateien, Sitzungen und Aktionen blitzschnell per Tippen.")},
        {QStringLiteral("photo.on.rectangle"), QStringLiteral("Screenshot an Claude"),
         QStringLiteral("Im Terminal mit Strg+Umschalt+V einen Screenshot hochladen — Claude liest ihn.")},
        {QStringLiteral("mic.fill"), QStringLiteral("Mit Claude sprechen"),
         QStringLiteral("Mikrofon-Knopf im Terminal diktiert direkt in die Sitzung.")},
        {QStringLiteral("hand.raised.fill"), QStringLiteral("Tool-Calls per Knopf"),
         QStringLiteral("Fragt Claude nach Erlaubnis, erscheint eine Erlauben/Ablehnen-Leiste.")},
    };
}

HubTipsView::HubTipsView(std::function<void()> onClose, QWidget *parent)
    : QWidget(parent)
    , m_onClose(std::move(onClose))
{
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    header->setSpacing(12);
    header->addWidget(new BrandMark(38), 0, Qt::AlignVCenter);
    auto *headings = new QVBoxLayout;
    headings->setSpacing(2);
    auto *title = new QLabel(QStringLiteral("Willkommen bei quorvane"));
    title->setObjectName(QStringLiteral("title"));
    title->setFont(sizedFont(this, 17, QFont::Bold));
    auto *subtitle = new QLabel(QStringLiteral("Das Wichtigste in 30 Sekunden"));
    subtitle->setObjectName(QStringLiteral("subtitle"));
    subtitle->setFont(sizedFont(this, 12));
    setSecondary(subtitle);
    headings->addWidget(title);
    headings->addWidget(subtitle);
    header->addLayout(headings);
    header->addStretch(1);
    // The header's widgets were created without a parent. Joining the root layout makes this
    // widget their parent, and so their owner.
    root->addLayout(header);

    root->addWidget(ViewStyle::divider());

    auto *tipsPage = new QWidget;
    auto *tipsLayout = new QVBoxLayout(tipsPage);
    tipsLayout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    tipsLayout->setSpacing(14);
    for (const Tip &tip : tips(TrayIcon::isAvailable())) {
        auto *row = new QHBoxLayout;
        row->setSpacing(12);
        auto *icon = new QLabel;
        icon->setObjectName(QStringLiteral("tipIcon"));
        icon->setFixedWidth(kIconColumn);
        icon->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        icon->setPixmap(SymbolIcons::pixmap(tip.icon, SymbolIcons::accent(), kIconSize, devicePixelRatioF()));
        row->addWidget(icon, 0, Qt::AlignTop);

        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto *tipTitle = new QLabel(tip.title);
        tipTitle->setObjectName(QStringLiteral("tipTitle"));
        tipTitle->setFont(sizedFont(this, 13, QFont::DemiBold));
        auto *tipText = new QLabel(tip.text);
        tipText->setObjectName(QStringLiteral("tipText"));
        tipText->setFont(sizedFont(this, 12));
        tipText->setWordWrap(true);
        setSecondary(tipText);
        texts->addWidget(tipTitle);
        texts->addWidget(tipText);
        row->addLayout(texts, 1);
        tipsLayout->addLayout(row);
        // True only in the first pass, which is the home tip; this relies on m_homeTitle being
        // null before the loop.
        if (!m_homeTitle) {
            m_homeTitle = tipTitle;
            m_homeText = tipText;
        }
    }
    m_tipsArea = ViewStyle::scrollArea(tipsPage, true);
    // The stretch of 1 gives spare height to the tips, so header and footer keep theirs.
    root->addWidget(m_tipsArea, 1);

    root->addWidget(ViewStyle::divider());

    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    footer->addStretch(1);
    m_startButton = new QPushButton(QStringLiteral("Los geht's"));
    m_startButton->setObjectName(QStringLiteral("startButton"));
    m_startButton->setDefault(true);
    // darker(120) divides the colour's brightness by 1.2, so a value of 240 becomes 200 while the
    // button is pressed.
    m_startButton->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none;"
                                                " border-radius: 5px; padding: 4px 12px; }"
                                                "QPushButton:pressed { background: %2; }")
                                     .arg(SymbolIcons::accent().name(), SymbolIcons::accent().darker(120).name()));
    // onClose may be empty; calling an empty std::function would throw, so a click then does
    // nothing.
    connect(m_startButton, &QPushButton::clicked, this, [this] {
        if (m_onClose)
            m_onClose();
    });
    footer->addWidget(m_startButton);
    root->addLayout(footer);

    m_startButton->setFocus();
}

void HubTipsView::setWithTray(bool withTray)
{
    const Tip home = tips(withTray).constFirst();
    m_homeTitle->setText(home.title);
    m_homeText->setText(home.text);
    // The area asks for its tips' height, which the layout around it keeps until told.
    m_tipsArea->updateGeometry();
}

void HubTipsView::keyPressEvent(QKeyEvent *event)
{
    // Return is the default action wherever the focus is in this window.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Going through click() keeps a single path to onClose. Qt acts on a default button only
        // inside a QDialog, and this is a plain QWidget, so setDefault() alone would not cover
        // Return here.
        m_startButton->click();
        return;
    }
    // Other keys keep QWidget's handling, which lets them travel on to the parent.
    QWidget::keyPressEvent(event);
}
