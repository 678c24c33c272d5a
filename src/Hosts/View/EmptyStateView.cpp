#include "Hosts/View/EmptyStateView.h"

#include "App/QuorvaneShell.h"
#include "App/SessionManager.h"
#include "Hosts/HostStore.h"
#include "Platform/SymbolIcons.h"
#include "Views/ViewStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int kTextWidth = 440;

// The steps panel: a faint rounded card.
class StepsPanel final : public QWidget {
public:
    using QWidget::QWidget;

protected:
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

QFont sized(QFont font, qreal points, QFont::Weight weight)
{
    font.setPointSizeF(points);
    font.setWeight(weight);
    return font;
}

QWidget *onboardingStep(const QString &number, const QString &title, const QString &detail)
{
    auto *step = new QWidget;
    auto *row = new QHBoxLayout(step);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->setAlignment(Qt::AlignTop);
    auto *badge = new QLabel(number);
    badge->setFixedSize(22, 22);
    badge->setAlignment(Qt::AlignCenter);
    badge->setFont(sized(badge->font(), 12, QFont::Bold));
    QColor circle = SymbolIcons::accent();
    circle.setAlphaF(0.15f);
    badge->setStyleSheet(QStringLiteral("QLabel { color: %1; background: rgba(%2, %3, %4, %5); border-radius: 11px; }")
                             .arg(SymbolIcons::accent().name())
                             .arg(circle.red())
                             .arg(circle.green())
                             .arg(circle.blue())
                             .arg(circle.alphaF()));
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
    detailLabel->setForegroundRole(QPalette::PlaceholderText);
    // The panel's width is fixed, so the wrapped text's height is known: without it the layout
    // gives the label one line's height and cuts the second.
    constexpr int panelMargins = 2 * 16;
    detailLabel->setMinimumHeight(detailLabel->heightForWidth(kTextWidth - panelMargins - 22 - row->spacing()));
    column->addWidget(detailLabel);
    row->addLayout(column, 1);
    return step;
}

} // namespace

EmptyStateView::EmptyStateView(QuorvaneShell *shell, SessionManager *sessions, std::function<void()> newHost,
                               QWidget *parent)
    : QWidget(parent)
    , m_shell(shell)
    , m_steps(new StepsPanel)
    , m_firstProfile(new QPushButton(QStringLiteral("Erstes Profil anlegen")))
    , m_localTerminal(new QPushButton(QStringLiteral("Lokales Terminal öffnen")))
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(40, 40, 40, 40);
    outer->setSpacing(18);
    outer->addStretch();

    auto *brand = new QLabel(QStringLiteral("QUORVANE"));
    brand->setFont(sized(brand->font(), 26, QFont::Bold));
    brand->setAlignment(Qt::AlignCenter);
    auto *claim = new QLabel(QStringLiteral("Der SSH-Client für agentische CLIs. Profil wählen — Terminal, Dateien "
                                            "und Screenshot-Paste laufen über dieselbe Verbindung."));
    claim->setWordWrap(true);
    claim->setAlignment(Qt::AlignCenter);
    // A fixed width lets the wrapped text claim the height it needs.
    claim->setFixedWidth(kTextWidth);
    claim->setMinimumHeight(claim->heightForWidth(kTextWidth));
    claim->setForegroundRole(QPalette::PlaceholderText);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(6);
    titles->addWidget(brand);
    titles->addWidget(claim, 0, Qt::AlignHCenter);
    outer->addLayout(titles);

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
    m_steps->setFixedWidth(kTextWidth);
    outer->addWidget(m_steps, 0, Qt::AlignHCenter);

    m_firstProfile->setIcon(QIcon(SymbolIcons::pixmap(QStringLiteral("plus"), Qt::white, 16, 1.0)));
    m_firstProfile->setMinimumWidth(200);
    ViewStyle::makeProminent(m_firstProfile);
    connect(m_firstProfile, &QPushButton::clicked, this, [newHost = std::move(newHost)] {
        if (newHost)
            newHost();
    });
    outer->addWidget(m_firstProfile, 0, Qt::AlignHCenter);
    m_localTerminal->setIcon(
        QIcon(SymbolIcons::pixmap(QStringLiteral("apple.terminal"), SymbolIcons::accent(), 16, 1.0)));
    m_localTerminal->setMinimumWidth(200);
    const QPointer<SessionManager> coordinator = sessions;
    connect(m_localTerminal, &QPushButton::clicked, this, [coordinator] {
        if (coordinator)
            coordinator->openLocalSession();
    });
    outer->addWidget(m_localTerminal, 0, Qt::AlignHCenter);
    outer->addStretch();

    connect(shell->hostStore(), &HostStore::hostsChanged, this, &EmptyStateView::refresh);
    refresh();
}

void EmptyStateView::refresh()
{
    const bool none = m_shell->hostStore()->hosts().isEmpty();
    m_steps->setVisible(none);
    m_firstProfile->setVisible(none);
    m_localTerminal->setVisible(!none);
}
