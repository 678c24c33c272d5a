/*
 * Builds the cards shown as banners in the popover, and the footer with its quit button. Both
 * kinds of card get their skeleton from bannerRow(): a symbol, a stretching column of texts, and
 * whatever the constructor appends after it. A PopoverBanner is fixed once built, apart from the
 * visibility that accessibilityHint() ties to the dictation controller. An UpdateBanner keeps no
 * copy of the update: each signal of the service makes it read the state again and pass it to
 * display(), which writes it into the widgets.
 */
#include "Features/MenuBar/PopoverBanner.h"

#include "App/AppState.h"
#include "App/UpdateService.h"
#include "Platform/SymbolIcons.h"
#include "Views/BrandMark.h"
#include "Views/BusySpinner.h"
#include "Views/StatusDot.h"
#include "Views/SubtleButton.h"
#include "Views/ViewStyle.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTextLayout>
#include <QVBoxLayout>

namespace {

QColor orangeAt(qreal opacity)
{
    return ViewStyle::withAlpha(StatusDot::orange(), opacity);
}

QColor indigoAt(qreal opacity)
{
    return ViewStyle::withAlpha(BrandMark::indigo(), opacity);
}

// A symbol in a fixed square, centred.
QLabel *symbol(const QString &name, int size, int frame, const QColor &colour)
{
    auto *label = new QLabel;
    label->setFixedSize(frame, frame);
    label->setAlignment(Qt::AlignCenter);
    // The colour callback ignores the palette it is given, so the symbol keeps its tint when the
    // look changes between light and dark.
    SymbolIcons::follow(label, name, size, [colour](const QPalette &) { return colour; });
    return label;
}

// Wrapping text cut to a number of lines, the last one ending in "…" when more would follow.
class ClampedLabel final : public QLabel {
public:
    ClampedLabel(int lines)
        : m_lines(lines)
    {
        setWordWrap(true);
        setTextFormat(Qt::PlainText);
    }

    // Caps the height QLabel works out for the wrapped text. With a limit of 2 and a line spacing
    // of 14, text that needs 70 reports 28, while a single line keeps its smaller height.
    int heightForWidth(int width) const override
    {
        const int spacing = fontMetrics().lineSpacing();
        return std::min(QLabel::heightForWidth(width), m_lines * spacing);
    }

    // The same cap as in heightForWidth(), for layouts that ask for the plain hint; without it
    // long text would reserve room for lines that are not painted.
    QSize sizeHint() const override
    {
        const QSize hint = QLabel::sizeHint();
        return {hint.width(), std::min(hint.height(), m_lines * fontMetrics().lineSpacing())};
    }

    // A minimum width of zero lets the row squeeze the text and wrap it instead of widening the
    // card; one line is the least height.
    QSize minimumSizeHint() const override { return {0, fontMetrics().lineSpacing()}; }

protected:
    // Replaces QLabel's own painting, which has no notion of a line limit. The text is broken into
    // lines here, all of them, because only the full count tells whether something follows the
    // last line that is shown.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        const QRect area = contentsRect();
        QTextLayout layout(text(), font());
        layout.setCacheEnabled(true);
        QTextOption option;
        // Breaks at word boundaries where possible and inside a word otherwise, so one very long
        // word cannot run past the right edge.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        qreal y = 0;
        QList<QTextLine> lines;
        while (true) {
            QTextLine line = layout.createLine();
            // An invalid line means the text is used up; this is the only way out of the loop.
            if (!line.isValid())
                break;
            line.setLineWidth(area.width());
            line.setPosition(QPointF(0, y));
            y += line.height();
            lines.append(line);
        }
        layout.endLayout();
        // Text shorter than the limit is shown whole: one line with a limit of 2 gives 1, five
        // lines give 2.
        const int shown = int(std::min<qsizetype>(lines.size(), m_lines));
        for (int i = 0; i < shown; ++i) {
            const QTextLine &line = lines.at(i);
            const QPointF at = area.topLeft() + QPointF(0, line.y());
            if (i == shown - 1 && lines.size() > shown) {
                // Elides everything from the start of this line to the end of the text, not just
                // the line itself. The line on its own already fits the width, so eliding only
                // that would never produce the "…". With five lines and a limit of 2, this branch
                // runs for i = 1 and takes in lines two to five.
                const QString rest = text().mid(line.textStart());
                painter.drawText(at + QPointF(0, line.ascent()),
                                 fontMetrics().elidedText(rest, Qt::ElideRight, area.width()));
            } else {
                line.draw(&painter, at);
            }
        }
    }

private:
    int m_lines;
};

// The card both kinds of banner are drawn on: 10 of padding, the symbol column, the texts and
// whatever ends the row.
struct Row {
    QHBoxLayout *layout;
    QVBoxLayout *texts;
};

// Installs the row on the card and returns both layouts, so the caller can fill the texts and
// append its buttons to the end of the row. Adding the mark to the layout makes it a child of the
// card, which then owns it.
Row bannerRow(QWidget *card, QLabel *mark)
{
    auto *layout = new QHBoxLayout(card);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(10);
    layout->addWidget(mark, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(3);
    texts->setContentsMargins(0, 0, 0, 0);
    // The stretch factor of 1 gives the spare width to the texts; the symbol and whatever is
    // appended later keep their own width.
    layout->addLayout(texts, 1);
    return {layout, texts};
}

} // namespace

// The button is created even when the content names no title for it, so button() never returns
// null; it is merely hidden then.
PopoverBanner::PopoverBanner(const Content &content, std::function<void()> action, QWidget *parent)
    : RoundedPanel(
          10, [](const QPalette &) { return orangeAt(0.08); }, [](const QPalette &) { return orangeAt(0.12); },
          parent)
    , m_title(ViewStyle::text(content.title, 11.5, QFont::DemiBold))
    , m_detail(ViewStyle::text(content.detail, 10.5, QFont::Normal, &ViewStyle::secondary))
    , m_button(new SubtleButton(content.buttonTitle))
{
    m_title->setWordWrap(true);
    m_detail->setWordWrap(true);
    const Row row = bannerRow(this, symbol(content.symbol, 13, 18, StatusDot::orange()));
    row.texts->addWidget(m_title);
    row.texts->addWidget(m_detail);
    m_button->setFont(ViewStyle::sizedFont(10.5, QFont::Medium));
    row.layout->addWidget(m_button, 0, Qt::AlignTop);
    // Comes after the button has joined the layout and so has a parent. Showing a widget without a
    // parent would open it as a window of its own.
    m_button->setVisible(!content.buttonTitle.isEmpty());
    // Calling an empty std::function throws, so a banner built without an action tests for it and
    // ignores the click.
    connect(m_button, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action)
            action();
    });
}

PopoverBanner *PopoverBanner::accessibilityHint(AppState *appState, QWidget *parent)
{
    // Linux asks for no permission: an X11 session with XTest lets us type into other programs,
    // anything else does not, and the dictated text then stays on the clipboard.
    auto *banner = new PopoverBanner({QStringLiteral("hand.raised.fill"), QStringLiteral("Einfügen braucht X11 mit XTest."),
                                      QStringLiteral("Sonst bleibt der Text in der Zwischenablage."),
                                      QStringLiteral("Prüfen")},
                                     [state = QPointer<AppState>(appState)] {
                                         // The banner does not own the AppState and may outlive
                                         // it; the QPointer turns null then and the click does
                                         // nothing.
                                         if (state)
                                             state->dictation()->requestAccessibilityPermission();
                                     },
                                     parent);
    banner->setObjectName(QStringLiteral("accessibilityHintBanner"));
    if (appState) {
        const auto follow = [banner, appState] { banner->setVisible(!appState->dictation()->accessibilityPermissionGranted()); };
        // With the banner as context object the connection ends when the banner is destroyed, so
        // the captured pointer is not used after that.
        connect(appState->dictation(), &DictationController::accessibilityPermissionGrantedChanged, banner, follow);
        // The signal only reports later changes, so the present permission is applied once by
        // hand.
        follow();
    }
    return banner;
}

// The callback is handed on as the button's action; an empty one leaves the button without effect.
PopoverBanner *PopoverBanner::installHint(std::function<void()> openSettings, QWidget *parent)
{
    auto *banner = new PopoverBanner({QStringLiteral("externaldrive.badge.plus"),
                                      QStringLiteral("In den Installationsordner verschieben"),
                                      QStringLiteral("Hält Anmeldestart und Updates sauber auf einer App-Kopie."),
                                      QStringLiteral("Prüfen")},
                                     std::move(openSettings), parent);
    banner->setObjectName(QStringLiteral("installHintBanner"));
    return banner;
}

// Accepts a null updater: nothing is connected then, and the banner is filled once as if there
// were no update and no installation.
UpdateBanner::UpdateBanner(UpdateService *updater, QWidget *parent)
    : RoundedPanel(
          10, [](const QPalette &) { return indigoAt(0.08); }, [](const QPalette &) { return indigoAt(0.15); }, parent)
    , m_updater(updater)
    , m_title(ViewStyle::text({}, 11.5, QFont::DemiBold))
    , m_notes(new ClampedLabel(2))
    , m_install(new SubtleButton(QStringLiteral("Aktualisieren")))
    , m_busy(new BusySpinner(14, 1.6))
{
    setObjectName(QStringLiteral("updateBanner"));
    m_busy->setObjectName(QStringLiteral("updateBusy"));
    m_busy->setAccessibleName(QStringLiteral("Update wird installiert"));
    m_title->setWordWrap(true);
    m_notes->setFont(ViewStyle::sizedFont(10.5));
    ViewStyle::followTextColour(m_notes, &ViewStyle::secondary);
    const Row row = bannerRow(this, symbol(QStringLiteral("arrow.down.circle.fill"), 14, 18, BrandMark::indigo()));
    row.texts->addWidget(m_title);
    row.texts->addWidget(m_notes);
    m_install->setFont(ViewStyle::sizedFont(10.5, QFont::DemiBold));
    m_install->setForeground([](const QPalette &) { return BrandMark::indigo(); });
    m_install->setObjectName(QStringLiteral("updateInstall"));
    row.layout->addWidget(m_install, 0, Qt::AlignTop);
    // The button and the spinner both sit at the end of the row, and display() shows exactly one
    // of them, so the hidden one takes no room.
    row.layout->addWidget(m_busy, 0, Qt::AlignTop);
    // Asks the service for both values at every signal, so it does not matter which of the two
    // changed or in what order the signals arrive. The guarded pointer covers a service that is
    // gone.
    const auto refresh = [this] {
        display(m_updater ? m_updater->available() : std::nullopt, m_updater && m_updater->isInstalling());
    };
    if (updater) {
        connect(m_install, &QAbstractButton::clicked, updater, &UpdateService::installAvailableUpdate);
        connect(updater, &UpdateService::availableChanged, this, refresh);
        connect(updater, &UpdateService::isInstallingChanged, this, refresh);
    }
    refresh();
}

// Stores nothing: values passed in directly last until the next signal of the service overwrites
// them.
void UpdateBanner::display(const std::optional<UpdateInfo> &info, bool installing)
{
    m_title->setText(QStringLiteral("Update %1 verfügbar").arg(info ? info->version : QString()));
    m_notes->setText(info ? info->notes : QString());
    // An update without notes hides the label, so the texts column does not keep an empty line and
    // its spacing.
    m_notes->setVisible(info && !info->notes.isEmpty());
    m_install->setVisible(!installing);
    m_busy->setVisible(installing);
}

// The footer is returned without a parent; the caller has to place it in a layout or otherwise
// take ownership.
QWidget *appFooter(std::function<void()> quit)
{
    auto *footer = new QWidget;
    footer->setObjectName(QStringLiteral("appFooter"));
    auto *layout = new QHBoxLayout(footer);
    layout->setContentsMargins(0, 8, 0, 8);
    layout->addStretch(1);
    auto *button = new SubtleButton(QStringLiteral("Beenden"));
    button->setObjectName(QStringLiteral("quitButton"));
    button->setFont(ViewStyle::sizedFont(10, QFont::Medium));
    button->setForeground(&ViewStyle::tertiary);
    layout->addWidget(button);
    layout->addStretch(1);
    // Filled in before the connection is made, so the slot below always has something to call.
    if (!quit)
        quit = [] { QCoreApplication::quit(); };
    // Queued: the click finishes before the event loop ends.
    QObject::connect(button, &QAbstractButton::clicked, footer, std::move(quit), Qt::QueuedConnection);
    return footer;
}
