/*
 * Leads through pairing in one sheet: probe the local SSH port, install a key, show the QR code.
 * The constructor builds the widgets and asks the keyring whether a phone is paired; the first
 * showing starts the probe. The key waits for an exposed window, the keyring's answer and the
 * user's consent to replace a pairing, and whichever comes last starts the install. Results go
 * into members, and refresh redraws the whole sheet from them. The coroutines check a QPointer
 * after waiting, because the sheet may be gone by then.
 */
#include "Features/Settings/PairPhoneView.h"

#include "Platform/SymbolIcons.h"
#include "Services/QuorvaneError.h"
#include "Vesk/MacVeskServer.h"
#include "Vesk/PhonePairing.h"
#include "Views/ViewStyle.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTcpSocket>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <qrencode.h>

namespace {

const QColor errorRed(0xd7, 0x30, 0x2a);
const QColor doneGreen(0x2e, 0xa0, 0x43);
constexpr int sheetWidth = 380;
// Edge of the shown code in device-independent pixels; on a screen with ratio 2, refresh draws it
// with 400 by 400 real ones.
constexpr int qrPoints = 200;
constexpr int probeTimeoutMs = 3000;

QLabel *stepIcon()
{
    // The fixed size is the same for number and check mark, so a step that completes does not
    // shift its text.
    auto *icon = new QLabel;
    icon->setFixedSize(20, 20);
    icon->setAlignment(Qt::AlignTop);
    return icon;
}

// The open step's number in a thin circle, as the numbered circle symbols draw it.
QPixmap numberedCircle(int number, const QColor &colour, qreal ratio)
{
    QPixmap pixmap(QSize(18, 18) * ratio);
    // Set before the painter opens, so that drawing uses logical units: at ratio 2 the pixmap has
    // 36 by 36 pixels but is painted as 18 by 18.
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour, 1.3));
    // One unit of room on each side keeps the 1.3 wide pen, which reaches 0.65 beyond the ellipse,
    // from being cut off.
    painter.drawEllipse(QRectF(1, 1, 16, 16));
    QFont font = painter.font();
    font.setPixelSize(11);
    font.setWeight(QFont::DemiBold);
    painter.setFont(font);
    painter.drawText(QRectF(0, 0, 18, 18), Qt::AlignCenter, QString::number(number));
    return pixmap;
}

void setStep(QLabel *icon, int number, bool done)
{
    icon->setPixmap(done ? SymbolIcons::pixmap(QStringLiteral("checkmark.circle.fill"), doneGreen, 18,
                                               icon->devicePixelRatioF())
                         : numberedCircle(number, icon->palette().color(QPalette::PlaceholderText),
                                          icon->devicePixelRatioF()));
}

QWidget *stepRow(QLabel *icon, QLabel *text)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(icon, 0, Qt::AlignTop);
    text->setWordWrap(true);
    // Maximum keeps the label from growing taller than its size hint when the row has height to
    // spare.
    text->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    layout->addWidget(text, 1, Qt::AlignTop);
    return row;
}

} // namespace

PairPhoneView::PairPhoneView(QWidget *parent, quint16 sshPort, MacVeskServer *vesk)
    : QDialog(parent)
    , m_sshPort(sshPort)
    , m_vesk(vesk)
    , m_sshIcon(stepIcon())
    , m_sshText(new QLabel)
    , m_retry(new QPushButton(QStringLiteral("Erneut prüfen")))
    , m_keyIcon(stepIcon())
    , m_keyText(new QLabel)
    , m_replaceStep(new QWidget)
    , m_replaceText(ViewStyle::caption(
          QStringLiteral("Dieser Rechner ist schon mit einem iPhone gekoppelt. Ein neuer Code sperrt es aus: Es "
                         "kommt dann weder per SSH noch über die Bildschirmsteuerung mehr auf diesen Rechner. "
                         "Schließt du das Fenster jetzt, bleibt die Kopplung, wie sie ist."),
          12, errorRed))
    , m_replace(new QPushButton(QStringLiteral("Neu koppeln")))
    , m_scanStep(nullptr)
    , m_qr(new QLabel)
    , m_caption(ViewStyle::caption(QString(), 11))
    , m_error(ViewStyle::caption(QString(), 12, errorRed))
{
    setWindowTitle(QStringLiteral("iPhone koppeln"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(sheetWidth);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);
    layout->setAlignment(Qt::AlignTop | Qt::AlignLeft);

    auto *title = new QLabel(QStringLiteral("iPhone mit diesem Rechner koppeln"));
    QFont bold = title->font();
    bold.setWeight(QFont::DemiBold);
    title->setFont(bold);
    layout->addWidget(title);

    layout->addWidget(stepRow(m_sshIcon, m_sshText));
    m_retry->setAccessibleName(QStringLiteral("Erneut prüfen"));
    layout->addWidget(m_retry, 0, Qt::AlignLeft);
    layout->addWidget(stepRow(m_keyIcon, m_keyText));

    // Warning and button share one container, so refresh shows or hides them together.
    auto *replace = new QVBoxLayout(m_replaceStep);
    replace->setContentsMargins(0, 0, 0, 0);
    replace->setSpacing(8);
    replace->addWidget(m_replaceText);
    m_replace->setAccessibleName(QStringLiteral("Neu koppeln"));
    replace->addWidget(m_replace, 0, Qt::AlignLeft);
    layout->addWidget(m_replaceStep);

    m_scanStep = new QWidget;
    auto *scan = new QVBoxLayout(m_scanStep);
    scan->setContentsMargins(0, 0, 0, 0);
    scan->setSpacing(10);
    auto *scanIcon = stepIcon();
    // Drawn once and never ticked: refresh only redraws steps 1 and 2, and nothing here reports
    // that the phone has scanned the code.
    setStep(scanIcon, 3, false);
    scan->addWidget(stepRow(scanIcon, new QLabel(QStringLiteral("In der iPhone-App: + → Mac koppeln → diesen Code scannen."))));
    m_qr->setFixedSize(qrPoints, qrPoints);
    m_qr->setAccessibleName(QStringLiteral("QR-Code zum Koppeln"));
    scan->addWidget(m_qr, 0, Qt::AlignHCenter);
    scan->addWidget(m_caption);
    layout->addWidget(m_scanStep);
    layout->addWidget(m_error);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *done = new QPushButton(QStringLiteral("Fertig"));
    done->setDefault(true);
    done->setAutoDefault(true);
    buttons->addWidget(done);
    layout->addLayout(buttons);

    // Accepting only closes the sheet; a key that is already installed stays.
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_retry, &QPushButton::clicked, this, &PairPhoneView::checkSSH);
    connect(m_replace, &QPushButton::clicked, this, [this] {
        // Cleared first, because installWhenExposed does nothing while the question is open.
        m_confirmReplace = false;
        refresh();
        installWhenExposed(0);
    });
    // The coroutine below runs at once up to its first wait, so all widgets must exist and be
    // filled before it starts.
    refresh();
    learnWhetherPaired();
}

QCoro::Task<> PairPhoneView::learnWhetherPaired()
{
    QPointer self(this);
    // Starts as true, so a failed read counts as paired and leads to the warning instead of a new
    // key.
    bool paired = true;
    try {
        paired = co_await PhonePairing::paired();
    } catch (...) {
        // A keyring that cannot tell keeps the question: a new code would lock a paired phone out.
    }
    if (!self)
        co_return;
    m_confirmReplace = paired;
    // Also set after a failed read. The question is then open, and the replace button can go on to
    // the install.
    m_pairingKnown = true;
    refresh();
    // Before the first showing this does nothing, and showEvent starts the install instead.
    if (m_started && !m_confirmReplace)
        installWhenExposed(0);
}

void PairPhoneView::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // A sheet can be shown more than once, but the probe and the install start only with the first
    // showing.
    if (m_started)
        return;
    m_started = true;
    checkSSH();
    // The key goes into authorized_keys only once the sheet is on the screen, together with the
    // code that hands its private half over: a sheet that closes before that leaves no login. Until
    // the keyring has said whether a phone is paired, nothing is made.
    if (m_pairingKnown && !m_confirmReplace)
        installWhenExposed(0);
}

void PairPhoneView::installWhenExposed(int attempt)
{
    // A visible window need not be exposed yet, so this polls. Attempt 0 runs on the next pass of
    // the event loop; attempts 1 to 250 follow 20 ms apart, about 5 seconds in all, and then the
    // polling ends. The conditions are checked anew each time, since the sheet may have been
    // closed meanwhile. With the sheet as context, a pending timer ends with it.
    QTimer::singleShot(attempt == 0 ? 0 : 20, this, [this, attempt] {
        if (!isVisible() || m_keyInstalled || !m_pairingKnown || m_confirmReplace)
            return;
        if (windowHandle() && windowHandle()->isExposed())
            installKey();
        else if (attempt < 250)
            installWhenExposed(attempt + 1);
    });
}

void PairPhoneView::checkSSH()
{
    // Empty means the probe is still running, which refresh tells apart from a failed one.
    m_sshReachable.reset();
    if (m_probe) {
        m_probe->abort();
        m_probe->deleteLater();
    }
    // Each probe carries its number, and late answers of older ones are ignored. If round 1 fails
    // at once and the user retries after a second, round 1's timer fires 2 seconds into round 2,
    // finds 1 instead of 2 and leaves the new probe alone.
    const int round = ++m_probeRound;
    auto *probe = new QTcpSocket(this);
    m_probe = probe;
    connect(probe, &QTcpSocket::connected, this, [this, round] {
        if (round == m_probeRound)
            settle(true);
    });
    connect(probe, &QTcpSocket::errorOccurred, this, [this, round] {
        if (round == m_probeRound)
            settle(false);
    });
    QTimer::singleShot(probeTimeoutMs, this, [this, round] {
        // Tests whether there is a result at all, not whether it is true: a settled failure is not
        // settled again.
        if (round == m_probeRound && !m_sshReachable)
            settle(false);
    });
    // Started after the handlers are connected, so no outcome is missed. A completed TCP
    // connection on the loopback address is the whole test; nothing is read from the server.
    probe->connectToHost(QStringLiteral("127.0.0.1"), m_sshPort);
    refresh();
}

void PairPhoneView::settle(bool reachable)
{
    m_sshReachable = reachable;
    if (m_probe) {
        m_probe->abort();
        // Deleted later, not here, because settle may be running inside a signal of this very
        // socket.
        m_probe->deleteLater();
        m_probe = nullptr;
    }
    refresh();
}

QCoro::Task<> PairPhoneView::installKey()
{
    QPointer self(this);
    try {
        MacPairingPayload payload = co_await PhonePairing::installKey(QDir::homePath());
        if (!self)
            co_return;
        // Set together with the payload, and refresh shows the code only when both are there. A
        // failed install throws past these lines, so step 2 stays open and the error text appears.
        m_keyInstalled = true;
        m_payload = std::move(payload);
        m_error->clear();
        // A phone of an earlier pairing is cut off and cannot come back.
        if (m_vesk)
            m_vesk->reloadSecret();
    } catch (const PhonePairing::InstallError &error) {
        if (self)
            m_error->setText(error.description());
    } catch (const QuorvaneError &error) {
        // The line is in place, but the phone-link secret could not be kept: no code for a secret
        // this computer would not know after its next start.
        if (self)
            m_error->setText(QStringLiteral("Das MacVesk-Geheimnis konnte nicht gespeichert werden: ") +
                             error.description());
    }
    if (self)
        refresh();
}

QImage PairPhoneView::qrImage(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    // Version 0 lets the library pick the smallest code that holds the bytes. It returns null when
    // it cannot make one, for example for a text that is too long.
    QRcode *code = QRcode_encodeData(int(bytes.size()), reinterpret_cast<const unsigned char *>(bytes.constData()), 0,
                                     QR_ECLEVEL_M);
    if (!code)
        return {};
    constexpr int scale = 8;
    constexpr int margin = 2; // modules of white around the code, so readers find its edges
    // A code of 21 modules gives (21 + 2 * 2) * 8 = 200 pixels a side, and its first module starts
    // at pixel 16.
    const int side = (code->width + 2 * margin) * scale;
    QImage image(side, side, QImage::Format_Grayscale8);
    image.fill(Qt::white);
    QPainter painter(&image);
    for (int y = 0; y < code->width; ++y)
        for (int x = 0; x < code->width; ++x)
            if (code->data[y * code->width + x] & 1)
                painter.fillRect((x + margin) * scale, (y + margin) * scale, scale, scale, Qt::black);
    // The painter must let go of the image before it is returned. The library's code is freed by
    // hand, once its modules have been read.
    painter.end();
    QRcode_free(code);
    return image;
}

void PairPhoneView::refresh()
{
    const bool reachable = m_sshReachable.value_or(false);
    setStep(m_sshIcon, 1, reachable);
    m_sshText->setText(reachable ? QStringLiteral("Entfernte Anmeldung (SSH) ist aktiv.")
                                 : QStringLiteral("Entfernte Anmeldung aktivieren: den OpenSSH-Server (Paket "
                                                  "openssh-server) installieren und den Dienst ssh starten."));
    // An empty optional does not equal false, so the button is hidden while a probe runs and
    // appears only after a failure.
    m_retry->setVisible(m_sshReachable == false);
    setStep(m_keyIcon, 2, m_keyInstalled);
    m_keyText->setText(m_keyInstalled ? QStringLiteral("Schlüssel ist in authorized_keys eingetragen.")
                                      : QStringLiteral("quorvane trägt einen frischen Schlüssel in "
                                                       "~/.ssh/authorized_keys ein."));
    m_replaceStep->setVisible(m_confirmReplace);
    m_scanStep->setVisible(m_payload && m_keyInstalled);
    if (m_payload) {
        // Encoded again on each refresh, so the pixmap fits the current device pixel ratio. A null
        // image hides the label but leaves the caption.
        const QImage code = qrImage(m_payload->qrText());
        m_qr->setVisible(!code.isNull());
        if (!code.isNull()) {
            // Hard module edges at any scale, on white, in a rounded frame.
            const qreal ratio = devicePixelRatioF();
            QPixmap shown(QSize(qrPoints, qrPoints) * ratio);
            shown.setDevicePixelRatio(ratio);
            shown.fill(Qt::transparent);
            QPainter painter(&shown);
            QPainterPath clip;
            clip.addRoundedRect(QRectF(0, 0, qrPoints, qrPoints), 8, 8);
            painter.setClipPath(clip);
            painter.fillRect(QRectF(0, 0, qrPoints, qrPoints), Qt::white);
            painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
            painter.drawImage(QRectF(0, 0, qrPoints, qrPoints), code);
            painter.end();
            m_qr->setPixmap(shown);
        }
        m_caption->setText(QStringLiteral("Verbindung: ") + m_payload->user + QLatin1Char('@') + m_payload->host
                           + QLatin1Char(':') + QString::number(m_payload->port)
                           + QStringLiteral(" — funktioniert im selben Netz (WLAN). Der QR enthält den privaten "
                                            "Schlüssel: nur mit dem eigenen iPhone scannen."));
    }
    m_error->setVisible(!m_error->text().isEmpty());
    // Wrapped texts need the height they take at the sheet's fixed width.
    layout()->activate();
    // Computed after the visibility changes above, so hidden steps take no room and the sheet
    // shrinks as well as grows.
    setFixedHeight(layout()->totalHeightForWidth(sheetWidth));
}
