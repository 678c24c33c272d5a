/*
 * Shows why a connection failed, with advice and buttons for the next step, as a tinted bar whose
 * buttons move with its width. The constructor picks texts and buttons by the kind of failure and
 * builds the widgets once; afterwards colours and arrangement change. changeEvent leads to
 * applyColours, which recolours symbol and texts, while paintEvent reads the palette itself.
 * resizeEvent and heightAt both go through arrange, so a height asked for and the bar later laid
 * out at that width agree on where the buttons sit.
 */
#include "Hosts/View/ConnectionFailureBar.h"

#include "Platform/SymbolIcons.h"
#include "SSH/LoginRefusal.h"
#include "Views/BridgeColors.h"
#include "Views/FlowLayout.h"
#include "Views/WrappedLine.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {

QPushButton *button(const QString &text, const QString &name, const std::function<void()> &action, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(name);
    // A click keeps the focus where it was (the terminal), so typing goes on there.
    b->setFocusPolicy(Qt::TabFocus);
    // The action is copied into the connection, and parent is its context, so the connection ends
    // with the bar. An action that is not set leaves a button that does nothing.
    QObject::connect(b, &QPushButton::clicked, parent, [action] {
        if (action)
            action();
    });
    return b;
}

} // namespace

ConnectionFailureBar::ConnectionFailureBar(ConnectionFailure failure, AuthKind authKind, Actions actions,
                                           QWidget *parent)
    : QWidget(parent)
    , m_failure(std::move(failure))
{
    setObjectName(QStringLiteral("ConnectionFailureBar"));
    m_row = new QHBoxLayout(this);
    // The extra 3 on the left is the width of the stripe that paintEvent draws; the two have to
    // change together.
    m_row->setContentsMargins(14 + 3, 12, 14, 12);
    m_row->setSpacing(10);

    m_symbol = new QLabel;
    m_symbol->setObjectName(QStringLiteral("symbol"));
    m_symbol->setAlignment(Qt::AlignTop);
    m_row->addWidget(m_symbol, 0, Qt::AlignTop);

    m_texts = new QVBoxLayout;
    m_texts->setSpacing(4);
    m_title = new QLabel(title(m_failure));
    m_title->setObjectName(QStringLiteral("title"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setWordWrap(true);
    QFont headline = m_title->font();
    headline.setBold(true);
    m_title->setFont(headline);
    m_texts->addWidget(m_title);

    // The server's and the system's words are shown as they are, never read as markup, and can be
    // copied (a fingerprint to compare).
    m_message = new WrappedLine(m_failure.description);
    m_message->setObjectName(QStringLiteral("message"));
    m_message->setAccessibleName(QStringLiteral("Fehlermeldung"));
    m_texts->addWidget(m_message);

    // An empty hint gets no widget, which is why later uses of m_hint test it first.
    const QString hintText = hint(m_failure, authKind);
    if (!hintText.isEmpty()) {
        m_hint = new WrappedLine(hintText);
        m_hint->setObjectName(QStringLiteral("hint"));
        m_hint->setAccessibleName(QStringLiteral("Hinweis"));
        m_texts->addWidget(m_hint);
    }
    m_row->addLayout(m_texts, 1);

    // Beside the texts or below them (arrange), where they wrap as words do when the row is narrow.
    m_buttons = new QWidget;
    m_buttons->setObjectName(QStringLiteral("buttons"));
    auto *buttons = new FlowLayout(8, m_buttons);
    buttons->setContentsMargins(0, 0, 0, 0);
    // A changed key leads to the profiles window, where the hint says its pin is reset. Any other
    // host key failure and a keyring failure get the retry button alone; the remaining kinds also
    // offer the profile editor.
    const bool changedKey = m_failure.kind == ConnectionFailure::Kind::hostKeyChanged;
    if (changedKey) {
        m_profiles = button(QStringLiteral("Profile öffnen"), QStringLiteral("openProfiles"), actions.openProfiles, this);
        buttons->addWidget(m_profiles);
    } else if (!m_failure.isHostKey() && m_failure.kind != ConnectionFailure::Kind::keyring) {
        m_edit = button(QStringLiteral("Profil bearbeiten"), QStringLiteral("editProfile"), actions.editProfile, this);
        buttons->addWidget(m_edit);
    }
    const bool neverSent =
        m_failure.kind == ConnectionFailure::Kind::unreachable || m_failure.kind == ConnectionFailure::Kind::keyring;
    m_retry = button(neverSent ? QStringLiteral("Erneut versuchen") : QStringLiteral("Erneut verbinden"),
                     QStringLiteral("retry"), actions.retry, this);
    buttons->addWidget(m_retry);
    // The buttons start below the texts, with this gap above them. arrange moves them just when
    // its answer differs from m_beside, so that flag has to start as false to match.
    m_gap = new QSpacerItem(0, 4, QSizePolicy::Minimum, QSizePolicy::Fixed);
    m_texts->addItem(m_gap);
    m_texts->addWidget(m_buttons);

    // The title has to stay first: the tooltip takes all parts, one per line, while mid(1) drops
    // the title from the accessible description because the accessible name already says it.
    QStringList whole{m_title->text(), m_failure.description};
    if (m_hint)
        whole << m_hint->toPlainText();
    setToolTip(whole.join(QLatin1Char('\n')));
    setAccessibleName(m_title->text());
    setAccessibleDescription(whole.mid(1).join(QLatin1Char(' ')));
    applyColours();
}

QString ConnectionFailureBar::title(const ConnectionFailure &failure)
{
    // There is no default case: unreachable leaves the switch and shares the general title with
    // any value outside the enum.
    switch (failure.kind) {
    case ConnectionFailure::Kind::hostKeyChanged:
        return QStringLiteral("Host-Key hat sich geändert – Verbindung abgebrochen");
    case ConnectionFailure::Kind::hostKeyRejected:
        return QStringLiteral("Host-Key abgelehnt – Verbindung abgebrochen");
    case ConnectionFailure::Kind::login:
        return QStringLiteral("Anmeldung fehlgeschlagen");
    case ConnectionFailure::Kind::keyring:
        return QStringLiteral("Kein Zugriff auf den Schlüsselbund");
    case ConnectionFailure::Kind::shellEnded:
        return QStringLiteral("Der Server beendet die Sitzung gleich nach der Anmeldung");
    case ConnectionFailure::Kind::unreachable:
        break;
    }
    return QStringLiteral("Verbindung fehlgeschlagen");
}

QString ConnectionFailureBar::hint(const ConnectionFailure &failure, AuthKind authKind)
{
    // The kind decides first; authKind matters for login alone, the one case that goes on past the
    // switch. An empty result means that the bar shows no hint.
    switch (failure.kind) {
    case ConnectionFailure::Kind::hostKeyChanged:
        // The pin to reset is the one of the host whose key changed: through a jump host, that
        // may be the jump host's, which its own profile resets.
        if (failure.jumpHost)
            return QStringLiteral(
                       "Der geänderte Schlüssel gehört dem Jump-Host %1, nicht dem Server dieses Profils. "
                       "Verbinde erst wieder, wenn du weißt, warum er sich geändert hat. Wurde der Jump-Host "
                       "bewusst neu aufgesetzt: im Fenster „Profile“ per Rechtsklick auf das Profil des "
                       "Jump-Hosts „Host-Key zurücksetzen“ wählen, dann erneut verbinden.")
                .arg(failure.keyHost);
        return QStringLiteral("Verbinde erst wieder, wenn du weißt, warum sich der Schlüssel geändert hat. Wurde der "
                              "Server bewusst neu aufgesetzt: im Fenster „Profile“ per Rechtsklick auf das Profil "
                              "„Host-Key zurücksetzen“ wählen, dann erneut verbinden.");
    case ConnectionFailure::Kind::shellEnded:
        return QStringLiteral("Das Konto hat auf dem Server keine Shell, oder ein erzwungener Befehl endet gleich "
                              "wieder. Prüfe im Profil den Benutzer; ändert sich am Server etwas, erneut verbinden.");
    case ConnectionFailure::Kind::hostKeyRejected:
    case ConnectionFailure::Kind::keyring: // the error says what to do
        return {};
    case ConnectionFailure::Kind::unreachable:
        return QStringLiteral("Prüfe Host und Port im Profil und ob der Server läuft und erreichbar ist.");
    case ConnectionFailure::Kind::login:
        break;
    }
    // Not a wrong credential: the server does not take the profile's way of logging in.
    if (LoginRefusal::namesMissingMethod(failure.description))
        return QStringLiteral(
            "Quorvane meldet sich per Passwort oder Schlüssel an. Lass auf dem Server eine dieser "
            "Anmeldearten für den Benutzer zu (sshd: PasswordAuthentication oder PubkeyAuthentication) "
            "oder wähle unter „Profil bearbeiten“ eine, die er anbietet.");
    // Reached when the description names no missing method. The advice follows the way the profile
    // logs in, so each text names what that way depends on.
    switch (authKind) {
    case AuthKind::password:
        return QStringLiteral("Das Profil meldet sich mit Passwort an: Prüfe unter „Profil bearbeiten“ Benutzer und "
                              "Passwort.");
    case AuthKind::managedKey:
        return QStringLiteral("Das Profil meldet sich mit dem quorvane-Schlüssel an: Sein Public Key muss auf dem "
                              "Server in ~/.ssh/authorized_keys des Benutzers stehen (Profil bearbeiten → Kopieren). "
                              "Prüfe auch den Benutzer.");
    case AuthKind::importedKey:
        return QStringLiteral("Das Profil meldet sich mit einem eigenen SSH-Key an: Prüfe unter „Profil bearbeiten“ "
                              "Benutzer, Schlüsseldatei und Passphrase; der Public Key muss auf dem Server in "
                              "~/.ssh/authorized_keys des Benutzers stehen.");
    case AuthKind::pairedKey:
        return QStringLiteral("Das Profil meldet sich mit dem beim Koppeln übernommenen Schlüssel an: Prüfe unter "
                              "„Profil bearbeiten“ den Benutzer; der Public Key muss auf dem Server in "
                              "~/.ssh/authorized_keys des Benutzers stehen.");
    }
    return {};
}

QColor ConnectionFailureBar::red(const QPalette &palette)
{
    // QColor lightness runs from 0 to 255: a white window (255) takes the darker red, which stands
    // out on it, and a dark grey one of 32 takes the bridge red, as does 128 itself.
    return palette.color(QPalette::Window).lightness() > 128 ? QColor(0xb4, 0x1c, 0x12) : BridgeColors::red();
}

void ConnectionFailureBar::applyColours()
{
    // Setting the children's palettes is itself a palette change: not again from there.
    m_colouring = true;
    const QColor accent = red(palette());
    // The colour is part of the pixmap, so a palette change needs a new one.
    m_symbol->setPixmap(SymbolIcons::pixmap(QStringLiteral("exclamationmark.triangle.fill"), accent, 16,
                                            devicePixelRatioF()));
    QPalette titlePalette = m_title->palette();
    titlePalette.setColor(QPalette::WindowText, accent);
    m_title->setPalette(titlePalette);
    // The texts are drawn in the text colour of an editor: the bar's own, which a change of the
    // theme would not reach in an editor with a style sheet of its own.
    QPalette primary = palette();
    primary.setColor(QPalette::Text, primary.color(QPalette::WindowText));
    m_message->setPalette(primary);
    if (m_hint) {
        QPalette secondary = palette();
        secondary.setColor(QPalette::Text, SymbolIcons::secondary(secondary));
        m_hint->setPalette(secondary);
    }
    m_colouring = false;
}

void ConnectionFailureBar::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Events that come in while applyColours sets palettes are dropped; otherwise it could start
    // again inside itself.
    if (!m_colouring && (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange))
        applyColours();
}

void ConnectionFailureBar::arrange(int width)
{
    // Beside the texts while they keep a line of a comfortable length beside them; else below.
    const QMargins margins = m_row->contentsMargins();
    // What is left for the texts after the margins, the symbol, the spacing on both sides of the
    // texts and the buttons. At width 900 with a symbol of 16 and buttons of 260 that is 900 - 31
    // - 16 - 20 - 260 = 573; with an average character of 7 the limit is 420, so the buttons go
    // beside. At width 700 it is 373 and they go below.
    const int besideTexts = width - margins.left() - margins.right() - m_symbol->sizeHint().width() -
                            2 * m_row->spacing() - m_buttons->sizeHint().width();
    const bool beside = besideTexts >= 60 * fontMetrics().averageCharWidth();
    // This runs on every resize and height query, so the layouts are left alone unless the side
    // changes.
    if (beside == m_beside)
        return;
    m_beside = beside;
    if (beside) {
        // The buttons leave one layout before they enter the other, as a widget belongs to one at
        // a time. The gap shrinks to 0 so that it adds no blank under the texts.
        m_texts->removeWidget(m_buttons);
        m_gap->changeSize(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
        m_row->addWidget(m_buttons, 0, Qt::AlignVCenter);
    } else {
        m_row->removeWidget(m_buttons);
        m_gap->changeSize(0, 4, QSizePolicy::Minimum, QSizePolicy::Fixed);
        m_texts->addWidget(m_buttons);
    }
    // A layout takes in a spacer's changeSize only after it has been invalidated.
    m_texts->invalidate();
}

int ConnectionFailureBar::heightAt(int width)
{
    // The place of the buttons affects the height, so the arrangement for this width has to stand
    // before it is measured. It also stays afterwards, even if the bar has another width, until
    // resizeEvent or another call arranges anew.
    arrange(width);
    return layout()->totalHeightForWidth(width);
}

void ConnectionFailureBar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    arrange(event->size().width());
}

void ConnectionFailureBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QColor accent = red(palette());
    // The tint goes down first and the stripe over it at the left edge. The accent is worked out
    // from the palette on each paint, so no stored colour can fall behind a change of theme.
    painter.fillRect(rect(), BridgeColors::faded(accent, 0.10));
    painter.fillRect(QRect(0, 0, 3, height()), accent);
}
