/*
 * Builds a centred, scrollable column holding the brand, a panel of numbered steps and two
 * buttons, created once in the constructor and kept for the view's lifetime. What changes
 * afterwards is visibility alone: refresh() looks at whether the host store holds a profile, once
 * at the end of construction and again on hostsChanged. The buttons carry no logic of their own;
 * one runs the callback handed to the constructor, the other asks the session manager for a local
 * session.
 */
#include "Hosts/View/EmptyStateView.h"

#include "App/QuorvaneShell.h"
#include "App/SessionManager.h"
#include "Views/BrandMark.h"
#include "Hosts/HostStore.h"
#include "Platform/SymbolIcons.h"
#include "Views/ViewStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// An upper limit in pixels, not a fixed width: in a narrower area the column shrinks and its texts
// wrap more.
constexpr int kTextWidth = 440;

// The steps panel: a faint rounded card.
class StepsPanel final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // The fill is the palette's text colour at 4 % opacity, so the card darkens a light background
    // slightly and lightens a dark one without needing a colour for each.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = palette().color(QPalette::WindowText);
        fill.setAlphaF(0.04f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()), 12, 12);
    }
};

// Takes the font by value and changes the copy, so the family and other traits of the widget's own
// font carry over.
QFont sized(QFont font, qreal points, QFont::Weight weight)
{
    font.setPointSizeF(points);
    font.setWeight(weight);
    return font;
}

// The returned widget has no parent yet; the caller has to add it to a layout installed on a
// widget, which then owns it.
QWidget *onboardingStep(const QString &number, const QString &title, const QString &detail)
{
    auto *step = new QWidget;
    auto *row = new QHBoxLayout(step);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    auto *badge = new QLabel(number);
    // The side of 22 and the border radius of 11 in the style sheet belong together: half the side
    // makes the square a circle.
    badge->setFixedSize(22, 22);
    badge->setAlignment(Qt::AlignCenter);
    badge->setFont(sized(badge->font(), 12, QFont::Bold));
    QColor circle = SymbolIcons::accent();
    circle.setAlphaF(0.15f);
    // name() yields #rrggbb without the opacity, which suits the digit; the circle needs its 15 %
    // and is therefore passed channel by channel.
    badge->setStyleSheet(QStringLiteral("QLabel { color: %1; background: rgba(%2, %3, %4, %5); border-radius: 11px; }")
                             .arg(SymbolIcons::accent().name())
                             .arg(circle.red())
                             .arg(circle.green())
                             .arg(circle.blue())
                             .arg(circle.alphaF()));
    // Aligned to the top, the badge stays beside the title when the detail text wraps to several
    // lines.
    row->addWidget(badge, 0, Qt::AlignTop);

    auto *column = new QVBoxLayout;
    column->setSpacing(2);
    auto *titleLabel = new QLabel(title);
    titleLabel->setFont(sized(titleLabel->font(), 12.5, QFont::DemiBold));
    column->addWidget(titleLabel);
    auto *detailLabel = new QLabel(detail);
    detailLabel->setObjectName(QStringLiteral("stepDetail"));
    detailLabel->setWordWrap(true);
    detailLabel->setFont(sized(detailLabel->font(), 11, QFont::Normal));
    // A palette role instead of a fixed colour, so the text follows a palette change by itself.
    detailLabel->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(detailLabel);
    row->addLayout(column, 1);
    return step;
}

} // namespace

// The widgets made in the initialiser list have no parent at first; the layouts filled below adopt
// them.
EmptyStateView::EmptyStateView(QuorvaneShell *shell, SessionManager *sessions, std::function<void()> newHost,
                               QWidget *parent)
    : QWidget(parent)
    , m_shell(shell)
    , m_steps(new StepsPanel)
    , m_firstProfile(new QPushButton(QStringLiteral("Erstes Profil anlegen")))
    , m_localTerminal(new QPushButton(QStringLiteral("Lokales Terminal öffnen")))
{
    // Where the detail area is smaller than the content (a small or magnified screen), the content
    // scrolls, so that its buttons stay reachable.
    auto *page = new QWidget;
    auto *frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->addWidget(ViewStyle::scrollArea(page));
    auto *pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(40, 40, 40, 40);
    // The column, centred, takes all the width up to its maximum; its wrapped texts then know their
    // width and claim the height they need.
    auto *centring = new QHBoxLayout;
    auto *column = new QWidget;
    column->setMaximumWidth(kTextWidth);
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    centring->addStretch(1);
    // The weights 1 : 1000 : 1 give the column nearly all the width until it reaches its maximum;
    // only then do the side stretches grow. On a page 800 wide, 720 remain inside the margins: 440
    // for the column and about 140 on each side.
    centring->addWidget(column, 1000);
    centring->addStretch(1);
    // The stretches above and below centre the column in a tall area and shrink to nothing in a
    // short one.
    pageLayout->addStretch();
    pageLayout->addLayout(centring);
    pageLayout->addStretch();

    auto *outer = new QVBoxLayout(column);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(18);
    outer->addWidget(new BrandMark(56), 0, Qt::AlignHCenter);
    auto *brand = new QLabel(QStringLiteral("QUORVANE"));
    brand->setFont(sized(brand->font(), 26, QFont::Bold));
    brand->setAlignment(Qt::AlignCenter);
    auto *claim = new QLabel(QStringLiteral("Der SSH-Client für agentische CLIs. Profil wählen — Terminal, Dateien "
                                            "und Screenshot-Paste laufen über dieselbe Verbindung."));
    claim->setWordWrap(true);
    claim->setAlignment(Qt::AlignCenter);
    claim->setForegroundRole(QPalette::PlaceholderText);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(6);
    titles->addWidget(brand);
    titles->addWidget(claim);
    outer->addLayout(titles);

    // The steps live inside m_steps, so hiding that one widget hides them together with their
    // card.
    auto *steps = new QVBoxLayout(m_steps);
    steps->setContentsMargins(16, 16, 16, 16);
    steps->setSpacing(10);
    steps->addWidget(onboardingStep(
        QStringLiteral("1"), QStringLiteral("Profil anlegen"),
        QStringLiteral("Server-Adresse und Benutzer eintragen — den SSH-Schlüssel erzeugt quorvane selbst.")));
    steps->addWidget(onboardingStep(
        QStringLiteral("2"), QStringLiteral("Schlüssel freischalten"),
        QStringLiteral("Eine Zeile in die authorized_keys am Server — quorvane legt sie dir in die Zwischenablage.")));
    steps->addWidget(
        onboardingStep(QStringLiteral("3"), QStringLiteral("Loslegen"),
                       QStringLiteral("Verbinden, Claude starten — Freigaben kommen als Karte und Mitteilung.")));
    outer->addWidget(m_steps);

    SymbolIcons::follow(m_firstProfile, QStringLiteral("plus"), 16, [](const QPalette &) { return QColor(Qt::white); });
    m_firstProfile->setMinimumWidth(200);
    ViewStyle::makeProminent(m_firstProfile);
    // The callback is moved into the handler, so the parameter must not be used after this point.
    // An empty callback is allowed: the click then does nothing.
    connect(m_firstProfile, &QPushButton::clicked, this, [newHost = std::move(newHost)] {
        if (newHost)
            newHost();
    });
    outer->addWidget(m_firstProfile, 0, Qt::AlignHCenter);
    SymbolIcons::follow(m_localTerminal, QStringLiteral("apple.terminal"), 16,
                        [](const QPalette &) { return SymbolIcons::accent(); });
    m_localTerminal->setMinimumWidth(200);
    // The pointer clears itself when the manager is destroyed, so a later click is ignored instead
    // of reaching a dead object.
    const QPointer<SessionManager> coordinator = sessions;
    connect(m_localTerminal, &QPushButton::clicked, this, [coordinator] {
        if (coordinator)
            coordinator->openLocalSession();
    });
    outer->addWidget(m_localTerminal, 0, Qt::AlignHCenter);

    connect(shell->hostStore(), &HostStore::hostsChanged, this, &EmptyStateView::refresh);
    // Has to come after the widgets have joined their layouts: setVisible(true) on a widget
    // without a parent would open it as a window of its own.
    refresh();
}

// The two buttons exclude each other. With no profile the steps and the first-profile button show;
// from one profile on, only the local terminal button does. Deleting the last profile brings the
// steps back.
void EmptyStateView::refresh()
{
    const bool none = m_shell->hostStore()->hosts().isEmpty();
    m_steps->setVisible(none);
    m_firstProfile->setVisible(none);
    m_localTerminal->setVisible(!none);
}
