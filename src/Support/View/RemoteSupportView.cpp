/*
 * Presents a remote-support session as one of two stacked pages and passes the user's clicks on to
 * it. The session holds the state: its signals lead to phaseChanged(), which picks the page and
 * creates or deletes the screen widget, or to refresh(), which reads the state again for the
 * labels and buttons. The click handlers only call the session and change no widget themselves.
 * Both pages must be built before the session's signals are connected, because refresh() uses
 * widgets of both without a null check.
 */
#include "Support/View/RemoteSupportView.h"

#include "Platform/SymbolIcons.h"
#include "Support/RemoteSupportSession.h"
#include "Support/View/RemoteScreenView.h"
#include "Views/StatusDot.h"
#include "Views/ViewStyle.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {

constexpr QColor endedRed(0xE5, 0x48, 0x4D);
constexpr QColor noticeOrange(0xF0, 0x8C, 0x00);

// Scales the size the widget has now, so a second call would compound: a factor of 1.5 turns 10 pt
// into 15 pt. Leaving out `bold` switches bold off rather than keeping it.
void setSize(QWidget *widget, qreal factor, bool bold = false)
{
    QFont font = widget->font();
    font.setPointSizeF(font.pointSizeF() * factor);
    font.setBold(bold);
    widget->setFont(font);
}

// A palette can only be replaced as a whole, so a copy is changed and set back. Without a colour
// group the new colour holds for the active, inactive and disabled states alike.
void setColour(QLabel *label, const QColor &colour)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

} // namespace

RemoteSupportView::RemoteSupportView(RemoteSupportSession *session, QWidget *parent)
    : QWidget(parent)
    , m_session(session)
{
    // The Qt parent deletes the session together with the view. The session must not be null: it
    // is used from here on.
    m_session->setParent(this);
    setMinimumSize(540, 400);
    m_stack = new QStackedLayout(this);
    m_form = buildForm();
    m_live = buildLive();
    m_stack->addWidget(m_form);
    m_stack->addWidget(m_live);

    connect(m_session, &RemoteSupportSession::phaseChanged, this, &RemoteSupportView::phaseChanged);
    connect(m_session, &RemoteSupportSession::statusChanged, this, &RemoteSupportView::refresh);
    connect(m_session, &RemoteSupportSession::signedInChanged, this, &RemoteSupportView::refresh);
    // A track that changes while there is no screen needs no handling, since phaseChanged() gives
    // a new screen the current one.
    connect(m_session, &RemoteSupportSession::remoteVideoTrackChanged, this, [this] {
        if (m_screen)
            m_screen->setTrack(m_session->remoteVideoTrack());
    });
    // Signals report only later changes, so the first page and its texts are set here, also for a
    // session that is already live.
    phaseChanged();
}

// Builds the form as a column held in the vertical middle by a stretch at each end. What depends
// on the session or on the typed text is left to refresh().
QWidget *RemoteSupportView::buildForm()
{
    auto *form = new QWidget;
    auto *layout = new QVBoxLayout(form);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);
    layout->addStretch();

    auto *symbol = new QLabel;
    SymbolIcons::follow(symbol, QStringLiteral("macbook.and.iphone"), 34,
                        [](const QPalette &) { return SymbolIcons::accent(); });
    layout->addWidget(symbol, 0, Qt::AlignHCenter);
    auto *title = new QLabel(QStringLiteral("Remote-Support geben"));
    setSize(title, 1.5, true);
    layout->addWidget(title, 0, Qt::AlignHCenter);
    auto *hint = new QLabel(QStringLiteral(
        "Gib die Geräte-ID und den Sicherheitscode ein, die dir die andere Person in „Quorvane Support“ nennt."));
    hint->setWordWrap(true);
    hint->setAlignment(Qt::AlignHCenter);
    hint->setMaximumWidth(380);
    setColour(hint, SymbolIcons::secondary(hint->palette()));
    // Wrapped labels take no alignment in the column: an aligned item is given its one-line size
    // hint, and the second line would be cut off. The row centres the hint instead.
    auto *hintRow = new QHBoxLayout;
    hintRow->addStretch();
    hintRow->addWidget(hint, 1);
    hintRow->addStretch();
    layout->addLayout(hintRow);

    m_loginNotice = new QLabel(QStringLiteral("⚠ ") + RemoteSupportSession::notSignedInText());
    m_loginNotice->setWordWrap(true);
    m_loginNotice->setAlignment(Qt::AlignHCenter);
    setColour(m_loginNotice, noticeOrange);
    layout->addWidget(m_loginNotice);

    QFont fieldFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Sized from the view's own font, not from the fixed font: a 12 pt view gets 15 pt fields.
    fieldFont.setPointSizeF(font().pointSizeF() * 1.25);
    m_deviceId = new QLineEdit;
    m_deviceId->setPlaceholderText(QStringLiteral("Geräte-ID (z. B. 247-064-040)"));
    m_code = new QLineEdit;
    m_code->setPlaceholderText(QStringLiteral("Sicherheitscode"));
    for (QLineEdit *field : {m_deviceId, m_code}) {
        field->setFont(fieldFont);
        field->setFixedWidth(280);
        field->setAlignment(Qt::AlignHCenter);
        layout->addWidget(field, 0, Qt::AlignHCenter);
        // Typing is what enables or disables the connect button. The connection is made before
        // that button exists, so no text may be set on the fields until both pages are built.
        connect(field, &QLineEdit::textChanged, this, &RemoteSupportView::refresh);
    }

    m_connect = new QPushButton(QStringLiteral("Verbinden"));
    ViewStyle::makeProminent(m_connect);
    m_connect->setMinimumWidth(200);
    // The size hint is read after makeProminent(), so that styling which alters it is counted in.
    m_connect->setMinimumHeight(m_connect->sizeHint().height() + 8);
    // Return in the fields does nothing: the button is not the window's default.
    m_connect->setAutoDefault(false);
    layout->addWidget(m_connect, 0, Qt::AlignHCenter);
    // The enabled state stands for the conditions in refresh(), which are thus written down once.
    // The texts go to the session as typed.
    connect(m_connect, &QPushButton::clicked, this, [this] {
        if (m_connect->isEnabled())
            m_session->start(m_deviceId->text(), m_code->text());
    });

    // The status may carry the signalling service's own words: plain text.
    m_status = new QLabel;
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    m_status->setAlignment(Qt::AlignHCenter);
    layout->addWidget(m_status);

    m_newConnection = new QPushButton(QStringLiteral("Neue Verbindung"));
    m_newConnection->setAutoDefault(false);
    layout->addWidget(m_newConnection, 0, Qt::AlignHCenter);
    // Only the phase and the message are reset. The fields keep their text, so the user can
    // correct one of them and connect again.
    connect(m_newConnection, &QPushButton::clicked, this, [this] {
        m_session->setPhase(RemoteSupportSession::Phase::idle);
        m_session->setStatus(QString());
    });
    layout->addStretch();
    return form;
}

// Builds the live page with its bar alone. phaseChanged() appends the screen to this page's layout
// and casts it, so it must stay a QVBoxLayout.
QWidget *RemoteSupportView::buildLive()
{
    auto *live = new QWidget;
    auto *layout = new QVBoxLayout(live);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *bar = new QWidget;
    bar->setAutoFillBackground(true);
    bar->setBackgroundRole(QPalette::Window);
    auto *barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(12, 6, 12, 6);
    barLayout->addWidget(new StatusDot(8, StatusDot::green()));
    m_liveStatus = new QLabel;
    // The bar shows the same status string as the form, so it must not be read as rich text
    // either.
    m_liveStatus->setTextFormat(Qt::PlainText);
    setColour(m_liveStatus, SymbolIcons::secondary(m_liveStatus->palette()));
    barLayout->addWidget(m_liveStatus);
    barLayout->addStretch();
    m_hangup = new QPushButton(QStringLiteral("Verbindung beenden"));
    m_hangup->setAutoDefault(false);
    m_hangup->setFocusPolicy(Qt::NoFocus); // keys belong to the remote screen
    barLayout->addWidget(m_hangup);
    connect(m_hangup, &QPushButton::clicked, m_session, &RemoteSupportSession::hangup);
    layout->addWidget(bar);
    return live;
}

RemoteScreenView *RemoteSupportView::screen() const
{
    return m_screen;
}

// Brings the page and the screen widget in line with the session's phase. The tests of m_screen
// let it run twice for one phase without building a second screen.
void RemoteSupportView::phaseChanged()
{
    const bool live = m_session->phase() == RemoteSupportSession::Phase::live;
    if (live && !m_screen) {
        // Made when the session goes live, gone when it leaves: it attaches to the track held now.
        m_screen = new RemoteScreenView;
        auto *layout = static_cast<QVBoxLayout *>(m_live->layout());
        layout->addWidget(m_screen, 1);
        m_screen->onInput = [this](const RemoteInput &input) { m_session->send(input); };
        m_screen->setTrack(m_session->remoteVideoTrack());
    } else if (!live && m_screen) {
        // Deleting the widget also takes it out of the layout and resets the QPointer to null, so
        // the next live phase builds a new one.
        delete m_screen;
    }
    m_stack->setCurrentWidget(live ? m_live : m_form);
    // Needed even when the page stays the same: idle and ended both show the form, but with
    // different colours and buttons.
    refresh();
}

// Works out everything anew from the session and the two fields, so it can follow any change. It
// must not set the fields' text, whose textChanged signal would call it again.
void RemoteSupportView::refresh()
{
    using Phase = RemoteSupportSession::Phase;
    // Until the keyring has told, the form does not say the user is signed out: connecting reads
    // the token again and says what is missing.
    const bool signedIn = m_session->signedIn().value_or(true);
    const bool busy = m_session->busy();
    m_loginNotice->setVisible(!signedIn);
    m_connect->setText(busy ? QStringLiteral("Verbinde…") : QStringLiteral("Verbinden"));
    m_connect->setEnabled(!m_deviceId->text().isEmpty() && !m_code->text().isEmpty() && !busy && signedIn);
    const QString status = m_session->status();
    m_status->setText(status);
    m_status->setVisible(!status.isEmpty());
    // Starts from the view's palette, not the label's, whose text colour may still be the red of
    // an ended attempt.
    setColour(m_status, m_session->phase() == Phase::ended ? endedRed : SymbolIcons::secondary(palette()));
    m_newConnection->setVisible(m_session->phase() == Phase::ended);
    m_liveStatus->setText(status);
}

// Shows what is known at once; if the sign-in state changes later, signedInChanged runs refresh()
// again.
void RemoteSupportView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_session->refreshSignedIn();
    refresh();
}

// ActivationChange arrives when the window loses the focus as well, hence the test for being the
// active one.
void RemoteSupportView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Signing in happens in another window: look at the keyring again when this one comes back.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        m_session->refreshSignedIn();
}

void RemoteSupportView::closeEvent(QCloseEvent *event)
{
    m_session->closeWindow();
    QWidget::closeEvent(event);
}
