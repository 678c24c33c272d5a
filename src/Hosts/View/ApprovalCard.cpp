/*
 * Lays out one approval as a tinted card in the constructor, then reacts to clicks, keys and width
 * changes. Parts that do not apply to the approval are not built and their pointers stay null, so
 * code that walks the buttons has to test them. Keys are sorted by cardKey() and end in click() on
 * a button, so mouse and keyboard reach the given callbacks along one path. A resize may move the
 * question between the button row and a line of its own; the two layouts themselves record where
 * it is.
 */
#include "Hosts/View/ApprovalCard.h"

#include "Hosts/View/CodeLinesView.h"
#include "Platform/SymbolIcons.h"
#include "Services/VisibleText.h"
#include "Views/BridgeColors.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Both fields point at string literals, so a copy can outlive the call that returned it.
struct ActionLook {
    const char *symbol;
    const char *title;
};

// Action::other breaks out to the general look after the switch, which also serves a value outside
// the enumerators. A new action needs its case here, or it shows the raised hand.
ActionLook lookOf(ClaudeApproval::Action action)
{
    switch (action) {
    case ClaudeApproval::Action::bash:
        return {"terminal", "Befehl ausführen"};
    case ClaudeApproval::Action::edit:
        return {"pencil.and.outline", "Datei bearbeiten"};
    case ClaudeApproval::Action::write:
        return {"doc.badge.plus", "Datei schreiben"};
    case ClaudeApproval::Action::read:
        return {"doc.text", "Datei lesen"};
    case ClaudeApproval::Action::fetch:
        return {"arrow.down.circle", "Herunterladen"};
    case ClaudeApproval::Action::web:
        return {"globe", "Web-Zugriff"};
    case ClaudeApproval::Action::other:
        break;
    }
    return {"hand.raised", "Aktion bestätigen"};
}

// Two points below the given size but not under 7: 13 becomes 11, while 8 becomes 7. A font sized
// in pixels reports -1 points and so gets 7 too.
QFont smallest(QFont font, bool bold = false)
{
    font.setPointSizeF(std::max(7.0, font.pointSizeF() - 2));
    font.setBold(bold);
    return font;
}

// A symbol and a text in one colour, in the smallest caption font.
QWidget *tag(const QString &symbol, const QString &text, const QColor &colour, qreal ratio, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(3);
    auto *icon = new QLabel;
    icon->setPixmap(SymbolIcons::pixmap(symbol, colour, 11, ratio));
    // Adding the icon to the layout makes the box its parent. It has to go in before the text,
    // because the constructor finds the text as the last QLabel in the box.
    row->addWidget(icon);
    auto *label = new QLabel(text);
    label->setFont(smallest(parent->font()));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    row->addWidget(label);
    return box;
}

// What the label vouches for: the rows the screen showed agree with the logged call; rows that
// only the log holds are named as such.
QString exactText(ClaudeApproval::LogOnly logOnly)
{
    // Called where the approval is marked exact; none leaves the bare word without a restriction.
    switch (logOnly) {
    case ClaudeApproval::LogOnly::top:
        return QStringLiteral("exakt – oberer Teil nur aus dem Protokoll");
    case ClaudeApproval::LogOnly::end:
        return QStringLiteral("exakt – Ende nur aus dem Protokoll");
    case ClaudeApproval::LogOnly::none:
        break;
    }
    return QStringLiteral("exakt");
}

} // namespace

// The approval is moved into m_approval before the body runs, since risky(), accent(), symbol()
// and title() read it from there. The button handlers keep copies of the callbacks and call them
// without a test; an empty std::function would throw when its button is clicked.
ApprovalCard::ApprovalCard(ClaudeApproval approval, std::function<void()> onApprove,
                           std::function<void()> onApproveAlways, std::function<void()> onDeny,
                           std::function<void()> onShowDiff, QWidget *parent)
    : QWidget(parent)
    , m_approval(std::move(approval))
{
    setObjectName(QStringLiteral("ApprovalCard"));
    // Lets the card itself take the focus by click or Tab, so its keys also work while none of its
    // buttons has it.
    setFocusPolicy(Qt::StrongFocus);
    const QColor accentColour = accent();
    const qreal ratio = devicePixelRatioF();

    auto *stack = new QVBoxLayout(this);
    m_stack = stack;
    // The 3 added on the left is the width of the accent bar from paintEvent(), which leaves the
    // content 14 pixels away from the bar.
    stack->setContentsMargins(14 + 3, 14, 14, 14);
    stack->setSpacing(10);

    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    auto *symbolLabel = new QLabel;
    symbolLabel->setObjectName(QStringLiteral("symbol"));
    symbolLabel->setPixmap(SymbolIcons::pixmap(symbol(), accentColour, 16, ratio));
    header->addWidget(symbolLabel);
    auto *titleLabel = new QLabel(title());
    titleLabel->setObjectName(QStringLiteral("title"));
    QFont headline = titleLabel->font();
    headline.setBold(true);
    titleLabel->setFont(headline);
    header->addWidget(titleLabel);
    if (risky()) {
        m_badge = new QLabel(QStringLiteral("RISKANT"));
        m_badge->setObjectName(QStringLiteral("riskBadge"));
        m_badge->setFont(smallest(font(), true));
        // HexArgb keeps the alpha of the faded red; a plain name() drops it and would give the
        // badge an opaque background.
        m_badge->setStyleSheet(
            QStringLiteral("QLabel { color: %1; background: %2; border-radius: 7px; padding: 2px 6px; }")
                .arg(BridgeColors::red().name(), BridgeColors::faded(BridgeColors::red(), 0.18).name(QColor::HexArgb)));
        header->addWidget(m_badge);
    }
    header->addStretch(1);
    if (m_approval.exact) {
        QWidget *exact = tag(QStringLiteral("checkmark.seal.fill"), exactText(m_approval.logOnly),
                             BridgeColors::green(), ratio, this);
        exact->setToolTip(QStringLiteral("Daten direkt aus der Claude-Code-Bridge (Stufe 3)"));
        // findChildren() lists the labels in the order they were added, icon first, so the last
        // one is the text.
        m_exact = exact->findChildren<QLabel *>().last();
        m_exact->setObjectName(QStringLiteral("exact"));
        header->addWidget(exact);
    }
    header->addWidget(
        tag(QStringLiteral("sparkles"), QStringLiteral("Claude Code"), SymbolIcons::secondary(palette()), ratio, this));
    stack->addLayout(header);

    if (!m_approval.preview.isEmpty()) {
        QList<CodeLinesView::Row> rows;
        rows.reserve(m_approval.preview.size());
        for (const ClaudeApproval::Line &line : std::as_const(m_approval.preview)) {
            // The colours start out invalid, which makes the view draw the row in its palette's
            // text colour without a fill. Lines that are neither added nor removed stay that way.
            CodeLinesView::Row row{line.text, {}, {}};
            if (line.kind == ClaudeApproval::Line::Kind::add) {
                row.foreground = BridgeColors::green();
                row.background = BridgeColors::faded(BridgeColors::green(), 0.12);
            } else if (line.kind == ClaudeApproval::Line::Kind::remove) {
                row.foreground = BridgeColors::red();
                row.background = BridgeColors::faded(BridgeColors::red(), 0.12);
            }
            rows.append(row);
        }
        m_preview = new CodeLinesView;
        m_preview->setObjectName(QStringLiteral("preview"));
        m_preview->setStyleSheet(
            QStringLiteral("CodeLinesView { background: rgba(0, 0, 0, 64); border-radius: 6px; }"));
        m_preview->setVerticalPadding(4);
        m_preview->setRows(std::move(rows));
        // Needs the padding and the rows set before it, as contentHeight() counts both. A preview
        // 64 pixels high gets 64; one of 300 gets 220 and scrolls inside.
        m_preview->setFixedHeight(std::min(maxPreviewHeight, m_preview->contentHeight()));
        stack->addWidget(m_preview);
    }

    auto *actions = new QHBoxLayout;
    m_actions = actions;
    actions->setSpacing(10);
    m_question = new QLabel(VisibleText::of(m_approval.question));
    m_question->setObjectName(QStringLiteral("question"));
    // By default QLabel guesses the format, and a question containing tags could be rendered as
    // rich text instead of showing them.
    m_question->setTextFormat(Qt::PlainText);
    m_question->setWordWrap(true);
    // Caps the question at two lines: with a line spacing of 17 the label ends at 34 pixels and
    // further text is clipped.
    m_question->setMaximumHeight(2 * m_question->fontMetrics().lineSpacing());
    QPalette secondary = m_question->palette();
    secondary.setColor(QPalette::WindowText, SymbolIcons::secondary(secondary));
    m_question->setPalette(secondary);
    // The question is item 0 and takes the spare width, which pushes the buttons to the right.
    // placeQuestion() relies on that position.
    actions->addWidget(m_question, 1);
    // These two actions change a file, so there can be a diff to fetch; for the others m_diff
    // stays null.
    if (m_approval.action == ClaudeApproval::Action::edit || m_approval.action == ClaudeApproval::Action::write) {
        m_diff = new QPushButton(QIcon(SymbolIcons::pixmap(QStringLiteral("plusminus.circle"),
                                                           palette().color(QPalette::ButtonText), 14, ratio)),
                                 QStringLiteral("Echter Diff"));
        m_diff->setObjectName(QStringLiteral("showDiff"));
        m_diff->setToolTip(QStringLiteral("Verlässlichen git-Diff vom Server holen"));
        connect(m_diff, &QPushButton::clicked, this, [onShowDiff] { onShowDiff(); });
        actions->addWidget(m_diff);
    }
    // Deny and approve are built for each approval, which is why keyPressEvent() can click them
    // without a null test.
    m_deny = new QPushButton(QStringLiteral("Ablehnen"));
    m_deny->setObjectName(QStringLiteral("deny"));
    connect(m_deny, &QPushButton::clicked, this, [onDeny] { onDeny(); });
    actions->addWidget(m_deny);
    if (m_approval.allowAlways) {
        m_always = new QPushButton(QStringLiteral("Immer erlauben"));
        m_always->setObjectName(QStringLiteral("approveAlways"));
        connect(m_always, &QPushButton::clicked, this, [onApproveAlways] { onApproveAlways(); });
        actions->addWidget(m_always);
    }
    m_approve = new QPushButton(risky() ? QStringLiteral("Trotzdem erlauben") : QStringLiteral("Erlauben"));
    m_approve->setObjectName(QStringLiteral("approve"));
    m_approve->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: white; border-radius: 5px; padding: 4px 14px; }")
            .arg(accentColour.name()));
    connect(m_approve, &QPushButton::clicked, this, [onApprove] { onApprove(); });
    actions->addWidget(m_approve);
    stack->addLayout(actions);

    // A focused button answers Return and Enter with itself, as Space does.
    for (QPushButton *button : {m_diff, m_deny, m_always, m_approve}) {
        // m_diff and m_always are null where the approval does not offer them.
        if (button)
            button->installEventFilter(this);
    }
}

namespace {

// One reading of a key for event(), keyPressEvent() and eventFilter(). If they differed, the card
// could claim a key from the window's shortcuts and then do nothing with it.
enum class CardKey { none, returnKey, escape };

CardKey cardKey(const QKeyEvent *event)
{
    // The keypad's Enter carries the keypad modifier; any other modifier makes another key.
    if ((event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return CardKey::none;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return CardKey::returnKey;
    case Qt::Key_Escape:
        return CardKey::escape;
    default:
        return CardKey::none;
    }
}

} // namespace

bool ApprovalCard::event(QEvent *event)
{
    // The keys reach the card only from the focus inside it (a child that leaves them unused hands
    // them up), never from a search field, list or terminal elsewhere in the window. Claiming them
    // here keeps a window-wide shortcut of the same key from taking them first.
    if (event->type() == QEvent::ShortcutOverride && cardKey(static_cast<QKeyEvent *>(event)) != CardKey::none) {
        // An accepted override makes Qt deliver the key as an ordinary key press instead of a
        // shortcut; that press then arrives in eventFilter() or keyPressEvent().
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

// Gets the keys that the focused child left unused, or those typed while the card itself has the
// focus. Other keys go to QWidget, which leaves them to the parent.
void ApprovalCard::keyPressEvent(QKeyEvent *event)
{
    switch (cardKey(event)) {
    case CardKey::returnKey:
        m_approve->click();
        return;
    case CardKey::escape:
        m_deny->click();
        return;
    case CardKey::none:
        break;
    }
    QWidget::keyPressEvent(event);
}

// Without this, Return on a focused "Ablehnen" could pass through the button unused, rise to the
// card and click m_approve. Escape is not caught here, so it still reaches the card and denies.
bool ApprovalCard::eventFilter(QObject *watched, QEvent *event)
{
    auto *button = qobject_cast<QPushButton *>(watched);
    if (button && event->type() == QEvent::KeyPress && cardKey(static_cast<QKeyEvent *>(event)) == CardKey::returnKey) {
        button->click();
        // True ends the handling here; the press reaches neither the button nor the card, so there
        // is one click.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// The base class goes first; the place of the question depends on the new width alone.
void ApprovalCard::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeQuestion();
}

// Each button counts with one spacing. Three buttons of 100 with spacing 10 make 330, and the side
// margins 17 + 14 = 31: a card 600 wide leaves 239, so the question stays beside them; at 500 it
// leaves 139, under 180, and the question moves above.
void ApprovalCard::placeQuestion()
{
    // Room for a short line of the question (a few words) besides the buttons at their full width.
    constexpr int questionRoom = 180;
    int buttons = 0;
    for (const QPushButton *button : {m_diff, m_deny, m_always, m_approve}) {
        if (button)
            buttons += button->sizeHint().width() + m_actions->spacing();
    }
    const QMargins margins = m_stack->contentsMargins();
    const bool beside = width() - margins.left() - margins.right() - buttons >= questionRoom;
    // indexOf() gives -1 when the question is not in the row, so no separate flag has to be kept
    // in step.
    const bool isBeside = m_actions->indexOf(m_question) >= 0;
    // Most resizes change nothing. Returning here also stops a layout change made below from
    // setting off another move.
    if (beside == isBeside)
        return;
    if (beside) {
        m_stack->removeWidget(m_question);
        // Item 0 is the stretch only because the other branch put it there when the question left.
        // takeAt() hands over ownership, hence the delete.
        delete m_actions->takeAt(0); // the stretch that kept the buttons on the right
        m_actions->insertWidget(0, m_question, 1);
    } else {
        m_actions->removeWidget(m_question);
        m_actions->insertStretch(0, 1);
        // Inserting at the index of the button row puts the question directly above it. It remains
        // a child of the card throughout; just its layout changes.
        m_stack->insertWidget(m_stack->indexOf(m_actions), m_question);
    }
}

// The one source for the bar, the tint, the symbol and the approve button, so they change colour
// together.
QColor ApprovalCard::accent() const
{
    return risky() ? BridgeColors::red() : BridgeColors::orange();
}

// Risk replaces the action's symbol but not its title: a dangerous command shows the triangle
// beside "Befehl ausführen".
QString ApprovalCard::symbol() const
{
    return risky() ? QStringLiteral("exclamationmark.triangle.fill")
                   : QString::fromLatin1(lookOf(m_approval.action).symbol);
}

QString ApprovalCard::title() const
{
    // The titles contain umlauts, so they are read as UTF-8; Latin-1 is enough for the symbol
    // names.
    return QString::fromUtf8(lookOf(m_approval.action).title);
}

// The faint tint covers the whole card first, then the bar is drawn over its left 3 pixels, the
// strip the layout margin keeps free.
void ApprovalCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), BridgeColors::faded(accent(), 0.10));
    painter.fillRect(QRect(0, 0, 3, height()), accent());
}
