// The pages of the popover besides the main page: onboarding, settings, and the setup hint that
// the main page's header shows while nothing is configured.

#include "Features/MenuBar/MenuBarView.h"

#include "Features/MenuBar/PopoverBanner.h"
#include "Features/MenuBar/PopoverChrome.h"
#include "Platform/SymbolIcons.h"
#include "Views/BrandMark.h"
#include "Views/StatusDot.h"
#include "Views/SubtleButton.h"
#include "Views/ViewStyle.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

// Returns the label it was given, so that the call can sit inside an addWidget().
QLabel *wrapping(QLabel *label)
{
    label->setWordWrap(true);
    return label;
}

} // namespace

// ---- unconfigured header ----

QWidget *MenuBarView::unconfiguredHeader()
{
    // The widgets below are created without a parent; adding them to a layout makes them
    // descendants of the block, which the caller takes over.
    auto *block = new QWidget;
    block->setObjectName(QStringLiteral("unconfiguredHeader"));
    auto *layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 16);
    layout->setSpacing(10);

    // A radius of 20 on a panel of 40 by 40 makes a full circle.
    auto *badge = new RoundedPanel(20, [](const QPalette &) { return ViewStyle::withAlpha(StatusDot::orange(), 0.1); });
    badge->setFixedSize(40, 40);
    auto *badgeLayout = new QVBoxLayout(badge);
    badgeLayout->setContentsMargins(0, 0, 0, 0);
    auto *key = new QLabel;
    key->setAlignment(Qt::AlignCenter);
    SymbolIcons::follow(key, QStringLiteral("key.fill"), 16, [](const QPalette &) { return StatusDot::orange(); });
    badgeLayout->addWidget(key);
    layout->addWidget(badge, 0, Qt::AlignHCenter);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto *title = ViewStyle::text(QStringLiteral("Einrichtung nötig"), 14, QFont::DemiBold);
    title->setAlignment(Qt::AlignHCenter);
    texts->addWidget(title);
    auto *hint = wrapping(ViewStyle::text(
        QStringLiteral("Öffne die Einstellungen und hinterlege deine Zugangsdaten, um loszulegen."), 11.5,
        QFont::Normal, &ViewStyle::secondary));
    hint->setAlignment(Qt::AlignHCenter);
    // The side margins narrow the wrapped hint, so its centred lines stay clear of the popover's
    // edges.
    hint->setContentsMargins(20, 0, 20, 0);
    texts->addWidget(hint);
    layout->addLayout(texts);

    SubtleButton *open = plateButton(QStringLiteral("Einstellungen öffnen"), QMargins(20, 7, 20, 7));
    open->setObjectName(QStringLiteral("openSettingsButton"));
    connect(open, &QAbstractButton::clicked, this, &MenuBarView::openSettings);
    layout->addWidget(open, 0, Qt::AlignHCenter);
    return block;
}

// ---- onboarding ----

QWidget *MenuBarView::onboardingPage()
{
    // The page has a fixed header above a scrolling column: just `content` goes into scrolling()
    // at the end, so the button for putting the setup off stays in reach however long the steps
    // get.
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("onboardingPage"));
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *header = new HeaderBackdrop(HeaderBackdrop::plain);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(16, 12, 16, 8);
    headerRow->addWidget(ViewStyle::text(QStringLiteral("Willkommen bei Quorvane"), 12, QFont::DemiBold));
    headerRow->addStretch(1);
    auto *later = new SubtleButton(QStringLiteral("Später"));
    later->setObjectName(QStringLiteral("laterButton"));
    later->setFont(ViewStyle::sizedFont(11, QFont::Medium));
    later->setForeground(&ViewStyle::secondary);
    // Leaves for the main page without opening the settings; the button below the steps is the way
    // into them.
    connect(later, &QAbstractButton::clicked, this, &MenuBarView::backToMain);
    headerRow->addWidget(later);
    layout->addWidget(header);
    layout->addWidget(ViewStyle::divider());

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(14);

    auto *intro = new QHBoxLayout;
    intro->setSpacing(12);
    intro->addWidget(new BrandMark(42), 0, Qt::AlignVCenter);
    auto *introTexts = new QVBoxLayout;
    introTexts->setSpacing(3);
    introTexts->addWidget(
        wrapping(ViewStyle::text(QStringLiteral("Einmal einrichten, dann direkt loslegen."), 14, QFont::DemiBold)));
    introTexts->addWidget(
        wrapping(ViewStyle::text(QStringLiteral("Eigenen OpenAI API Key eintragen. Danach sprechen und einfügen."),
                                 11.5, QFont::Normal, &ViewStyle::secondary)));
    // The stretch gives the texts all the width beside the brand mark, which they need in order to
    // wrap.
    intro->addLayout(introTexts, 1);
    column->addLayout(intro);

    auto *steps = new QVBoxLayout;
    steps->setSpacing(10);
    // The locator may be unset, and then the kind counts as unknown; calling it without this test
    // would fail. The question is asked once, while the page is built, so the card neither appears
    // nor goes away on a page that is already shown.
    if (wantsInstallHint(locateInstallation ? locateInstallation().kind : InstallLocation::Kind::unknown))
        steps->addWidget(onboardingInstallCard());
    steps->addWidget(onboardingStep(QStringLiteral("1"), QStringLiteral("OpenAI Key speichern"),
                                    QStringLiteral("Öffne die Einstellungen und trage deinen eigenen OpenAI API Key ein.")));
    // The step numbers are fixed texts, and the install card carries none, so the steps count from
    // 1 to 3 with or without it.
    steps->addWidget(onboardingStep(QStringLiteral("2"), QStringLiteral("Berechtigungen erlauben"),
                                    QStringLiteral("Mikrofon freigeben; zum Einfügen braucht Quorvane eine X11-Sitzung.")));
    steps->addWidget(onboardingStep(
        QStringLiteral("3"), QStringLiteral("Workflow wählen"),
        QStringLiteral("Quorvane oder einen der Verbesserer-Workflows direkt aus dem Infobereich starten.")));
    column->addLayout(steps);

    auto *actions = new QHBoxLayout;
    actions->setSpacing(8);
    SubtleButton *setUp = plateButton(QStringLiteral("Jetzt einrichten"), QMargins(16, 7, 16, 7));
    setUp->setObjectName(QStringLiteral("setUpButton"));
    connect(setUp, &QAbstractButton::clicked, this, &MenuBarView::openSettings);
    actions->addWidget(setUp, 0, Qt::AlignVCenter);
    // The note takes the width left over by the button and wraps within it.
    actions->addWidget(wrapping(ViewStyle::text(QStringLiteral("Du findest alles später im Zahnrad."), 10.5,
                                                QFont::Normal, &ViewStyle::secondary)),
                       1);
    column->addLayout(actions);
    // Takes up spare height, so that the steps stay at the top instead of spreading out when the
    // popover is taller than they are.
    column->addStretch(1);

    layout->addWidget(scrolling(content), 1);
    return page;
}

// One numbered step: a digit in a circle on the left, a title above its detail text on the right.
// The number comes as text because it is only shown, never counted with.
QWidget *MenuBarView::onboardingStep(const QString &number, const QString &title, const QString &detail)
{
    auto *step = new QWidget;
    auto *row = new QHBoxLayout(step);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    auto *circle = new RoundedPanel(9, [](const QPalette &palette) { return ViewStyle::faint(palette, 0.05); });
    // Twice the panel's radius of 9, which makes the circle round; changing one means changing the
    // other.
    circle->setFixedSize(18, 18);
    auto *circleLayout = new QVBoxLayout(circle);
    circleLayout->setContentsMargins(0, 0, 0, 0);
    QLabel *digit = ViewStyle::text(number, 11, QFont::DemiBold, &ViewStyle::secondary);
    digit->setAlignment(Qt::AlignCenter);
    circleLayout->addWidget(digit);
    // Aligned to the top, so the digit stays beside the title when the detail text wraps onto more
    // lines.
    row->addWidget(circle, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(wrapping(ViewStyle::text(title, 11.5, QFont::DemiBold)));
    texts->addWidget(wrapping(ViewStyle::text(detail, 11, QFont::Normal, &ViewStyle::secondary)));
    row->addLayout(texts, 1);
    return step;
}

QWidget *MenuBarView::onboardingInstallCard()
{
    auto *card = new PopoverBanner({QStringLiteral("arrow.down.app"),
                                    QStringLiteral("Lege Quorvane zuerst in den Installationsordner."),
                                    QStringLiteral("Das hält Anmeldestart, spätere Updates und das Entfernen sauber "
                                                   "auf einer einzigen App-Kopie."),
                                    {}},
                                   {});
    card->setObjectName(QStringLiteral("onboardingInstallCard"));
    // The size of 11 matches the detail texts of the steps below, so the card reads as part of the
    // same list.
    card->detailLabel()->setFont(ViewStyle::sizedFont(11));
    return card;
}

// ---- settings ----

QWidget *MenuBarView::settingsPage()
{
    // The page is a header row, a divider and the settings themselves, which come from a factory
    // set elsewhere; this method knows nothing of their content.
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("settingsPage"));
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(16, 10, 16, 10);
    SubtleButton *back = pageBackButton();
    connect(back, &QAbstractButton::clicked, this, &MenuBarView::backToMain);
    header->addWidget(back);
    // Equal stretches on both sides centre the title only as far as the back button and the quick
    // action are about equally wide, which is why settingsQuickAction() keeps a placeholder when
    // it has no button to show.
    header->addStretch(1);
    header->addWidget(ViewStyle::text(QStringLiteral("Einstellungen"), 12, QFont::DemiBold));
    header->addStretch(1);
    header->addWidget(settingsQuickAction());
    layout->addLayout(header);
    layout->addWidget(ViewStyle::divider());

    // Without a factory an empty widget takes the content's place, so the header still sits at the
    // top. With one, each newly built page gets the content of a fresh call.
    QWidget *content = m_makeSettingsContent ? m_makeSettingsContent() : new QWidget;
    layout->addWidget(content, 1);
    return page;
}

// Puts two widgets into one slot of the header and shows exactly one of them: the placeholder when
// pasting is granted, the button when it is not. A hidden widget takes no room in the row, so the
// slot never holds both.
QWidget *MenuBarView::settingsQuickAction()
{
    auto *action = new QWidget;
    auto *stack = new QHBoxLayout(action);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    // Keeps the title centred between the back button and itself.
    auto *placeholder = new QWidget;
    placeholder->setObjectName(QStringLiteral("permissionPlaceholder"));
    placeholder->setFixedSize(58, 18);
    stack->addWidget(placeholder);
    // Linux has no permission to grant; the button checks again whether pasting works here.
    auto *rights = new SubtleButton(QStringLiteral("Rechte"));
    rights->setObjectName(QStringLiteral("permissionButton"));
    rights->setFont(ViewStyle::sizedFont(12));
    rights->setSymbol(QStringLiteral("hand.raised"), 10);
    rights->setSpacing(4);
    rights->setForeground([](const QPalette &) { return StatusDot::orange(); });
    rights->setToolTip(QStringLiteral("Prüfen, ob Quorvane Text in andere Programme einfügen kann"));
    stack->addWidget(rights);
    // The lambdas hold this guarded pointer by value. It turns null when the state is destroyed,
    // so a later click does nothing instead of reaching a deleted object.
    QPointer<AppState> state = m_appState;
    connect(rights, &QAbstractButton::clicked, this, [state] {
        if (state)
            state->dictation()->requestAccessibilityPermission();
    });
    const auto follow = [state, placeholder, rights] {
        // A missing state counts as not granted, so the button is shown then.
        const bool granted = state && state->dictation()->accessibilityPermissionGranted();
        placeholder->setVisible(granted);
        rights->setVisible(!granted);
    };
    // The receiver is `action`, the parent of both widgets, not the view: when the page is deleted
    // the connection ends with it, and the plain pointers in the lambda are not used after their
    // widgets are gone. With the view as receiver, a later signal would still reach them.
    if (state)
        connect(state->dictation(), &DictationController::accessibilityPermissionGrantedChanged, action, follow);
    // The signal reports only later changes, so the first state has to be applied by hand; until
    // then neither widget has been hidden.
    follow();
    return action;
}
