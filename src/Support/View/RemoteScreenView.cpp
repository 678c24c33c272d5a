#include "Support/View/RemoteScreenView.h"

#include "Support/RemoteVideoTrack.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QWheelEvent>

#include <cmath>

RemoteScreenView::RemoteScreenView(QWidget *parent)
    : QWidget(parent)
{
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(160, 120);
}

RemoteScreenView::~RemoteScreenView()
{
    setTrack(nullptr);
}

void RemoteScreenView::setTrack(std::shared_ptr<RemoteVideoTrack> track)
{
    if (track == m_track)
        return;
    if (m_track)
        m_track->removeRenderer(m_renderer); // waits for a frame being handed over right now
    m_track = std::move(track);
    m_renderer = 0;
    if (!m_track)
        return;
    m_renderer = m_track->addRenderer([this](const VideoFrame &frame) {
        // Media thread: one copy into an image of our own; the media buffer goes back at once.
        QImage image = QImage(frame.data, frame.width, frame.height, frame.stride, QImage::Format_RGB32).copy();
        const std::lock_guard lock(m_pendingMutex);
        m_pending = std::move(image);
        if (m_posted)
            return; // the main thread has not taken the previous one: it takes this one instead
        m_posted = true;
        QMetaObject::invokeMethod(this, &RemoteScreenView::takePending, Qt::QueuedConnection);
    });
    // Keys go to the remote screen from the moment it shows.
    QTimer::singleShot(0, this, [this] {
        if (window())
            setFocus(Qt::OtherFocusReason);
    });
}

void RemoteScreenView::takePending()
{
    QImage image;
    {
        const std::lock_guard lock(m_pendingMutex);
        image = std::move(m_pending);
        m_pending = QImage();
        m_posted = false;
    }
    if (image.isNull())
        return;
    m_frame = std::move(image);
    m_unpainted = true;
    update();
}

void RemoteScreenView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (m_frame.isNull())
        return;
    const QSizeF bounds = size();
    const double scale = std::min(bounds.width() / m_frame.width(), bounds.height() / m_frame.height());
    const QSizeF shown(m_frame.width() * scale, m_frame.height() * scale);
    const QRectF target(QPointF((bounds.width() - shown.width()) / 2, (bounds.height() - shown.height()) / 2), shown);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, m_frame);
    if (m_unpainted) {
        m_unpainted = false;
        ++m_framesShown;
    }
}

QPointF RemoteScreenView::normalized(QPointF p, QSizeF bounds, QSizeF frame)
{
    double x = 0;
    double y = 0;
    if (frame.width() > 0 && frame.height() > 0) {
        const double s = std::min(bounds.width() / frame.width(), bounds.height() / frame.height());
        const double vw = s * frame.width();
        const double vh = s * frame.height();
        x = (p.x() - (bounds.width() - vw) / 2) / vw;
        y = (p.y() - (bounds.height() - vh) / 2) / vh;
    } else {
        x = bounds.width() >= 1 ? p.x() / bounds.width() : p.x();
        y = bounds.height() >= 1 ? p.y() / bounds.height() : p.y();
    }
    const auto clamp = [](double v) { return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0); };
    return {clamp(x), clamp(y)};
}

QPointF RemoteScreenView::norm(QPointF position) const
{
    return normalized(position, size(), m_frame.size());
}

void RemoteScreenView::emitInput(const RemoteInput &input)
{
    if (onInput)
        onInput(input);
}

namespace {

RemoteInput at(RemoteInput::Kind kind, QPointF p)
{
    RemoteInput input;
    input.kind = kind;
    input.x = p.x();
    input.y = p.y();
    return input;
}

} // namespace

void RemoteScreenView::mouseMoveEvent(QMouseEvent *event)
{
    emitInput(at(event->buttons() & Qt::LeftButton ? RemoteInput::Kind::dragMove : RemoteInput::Kind::move, norm(event->position())));
}

void RemoteScreenView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        setFocus(Qt::MouseFocusReason);
        emitInput(at(RemoteInput::Kind::dragStart, norm(event->position())));
    } else if (event->button() == Qt::RightButton) {
        emitInput(at(RemoteInput::Kind::rightClick, norm(event->position())));
    }
}

void RemoteScreenView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPointF p = norm(event->position());
    emitInput(at(RemoteInput::Kind::dragEnd, p));
    emitInput(at(RemoteInput::Kind::click, p));
}

void RemoteScreenView::wheelEvent(QWheelEvent *event)
{
    RemoteInput input;
    input.kind = RemoteInput::Kind::scroll;
    // A touchpad reports pixels; a wheel reports notches of 120, sent as lines.
    if (!event->pixelDelta().isNull()) {
        input.dx = event->pixelDelta().x();
        input.dy = event->pixelDelta().y();
    } else {
        input.dx = event->angleDelta().x() / 120.0;
        input.dy = event->angleDelta().y() / 120.0;
    }
    emitInput(input);
}

void RemoteScreenView::keyPressEvent(QKeyEvent *event)
{
    event->accept();
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    RemoteInput input;
    input.kind = RemoteInput::Kind::key;
    // Super stands for the Command key of the other side, Alt for Option.
    input.command = modifiers & Qt::MetaModifier;
    input.option = modifiers & Qt::AltModifier;
    input.controlKey = modifiers & Qt::ControlModifier;
    input.shift = modifiers & Qt::ShiftModifier;

    const auto named = [&]() -> QString {
        switch (event->key()) {
        case Qt::Key_Up: return QStringLiteral("up");
        case Qt::Key_Down: return QStringLiteral("down");
        case Qt::Key_Left: return QStringLiteral("left");
        case Qt::Key_Right: return QStringLiteral("right");
        case Qt::Key_Return:
        case Qt::Key_Enter: return QStringLiteral("return");
        case Qt::Key_Backspace: return QStringLiteral("backspace");
        case Qt::Key_Escape: return QStringLiteral("esc");
        case Qt::Key_Tab:
        case Qt::Key_Backtab: return QStringLiteral("tab");
        case Qt::Key_Space: return QStringLiteral("space");
        default: return {};
        }
    }();
    if (!named.isEmpty()) {
        input.keyName = named;
        emitInput(input);
        return;
    }
    if (input.command || input.option || input.controlKey) {
        // The key itself, not the control character or the Alt layer it makes.
        const int key = event->key();
        if (key <= 0 || key >= Qt::Key_Escape)
            return; // a modifier alone or a key without a character
        const char32_t character = char32_t(key);
        input.keyName = QString::fromUcs4(&character, 1).toLower();
        emitInput(input);
        return;
    }
    QString text = event->text();
    text.removeIf([](QChar c) { return c.category() == QChar::Other_Control; });
    if (text.isEmpty())
        return;
    RemoteInput typed;
    typed.kind = RemoteInput::Kind::text;
    typed.text = text;
    emitInput(typed);
}

bool RemoteScreenView::focusNextPrevChild(bool)
{
    // Tab belongs to the remote screen, not to the window's focus chain.
    return false;
}
