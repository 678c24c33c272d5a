/*
 * Paints the tray icon with its state dot, composes the tooltip and steps the frames of the
 * running states. A new status resets the frame, replaces the pending clock step and draws; each
 * step then arms its successor, advances the frame and draws again. Attaching an icon or changing
 * the note leads to the same drawing method, which reads the stored status, frame and note.
 * Colour, opacity, image and tooltip come from static functions that work from their arguments and
 * touch no member.
 */
#include "Features/MenuBar/MenuBarStatusController.h"

#include "Views/BridgeColors.h"
#include "Platform/TrayIcon.h"
#include "Views/BrandMark.h"

#include <QIcon>
#include <QPainter>

#include <array>

namespace {

// The fourth value climbs back towards the first, so the wrap from frame 3 to frame 0 does not
// jump.
constexpr std::array<qreal, 4> kProcessingIconOpacity{1.0, 0.82, 0.66, 0.82};
constexpr std::array<qreal, 4> kRecordingDotAlpha{1.0, 0.45, 1.0, 0.45};
constexpr std::array<qreal, 4> kProcessingDotAlpha{0.55, 0.85, 1.0, 0.75};

// The remainder keeps the sign of the dividend, hence the added 4: frame -1 gives -1, then 3, and
// frame 5 gives 1. The result is a valid index into the tables above for every int.
int slot(int frame) { return ((frame % 4) + 4) % 4; }

} // namespace

MenuBarStatusController::MenuBarStatusController(QObject *parent)
    : QObject(parent)
{}

MenuBarStatusController::~MenuBarStatusController()
{
    // The pending step is cancelled through the clock, so a clock set from outside must still
    // exist here while a step is armed.
    if (m_step)
        m_clock->cancel(*m_step);
}

void MenuBarStatusController::attach(TrayIcon *button)
{
    m_button = button;
    render();
}

void MenuBarStatusController::setStatus(const MenuBarStatus &status)
{
    m_status = status;
    m_frame = 0;
    configureAnimation();
    render();
}

void MenuBarStatusController::configureAnimation()
{
    // At most one step may be pending. Without the cancel, going from recording to processing
    // would leave two chains advancing the same frame.
    if (m_step) {
        m_clock->cancel(*m_step);
        m_step.reset();
    }
    if (m_status.kind == MenuBarStatus::Kind::recording)
        schedule(recordingInterval);
    else if (m_status.kind == MenuBarStatus::Kind::processing)
        schedule(processingInterval);
}

void MenuBarStatusController::schedule(double interval)
{
    QPointer self(this);
    m_step = m_clock->schedule(interval, [self, interval] {
        if (!self)
            return;
        // The next step is due one interval after this one, like a repeating timer's.
        self->m_step.reset();
        // Arming comes before drawing, so the time spent on rendering is not added to the
        // interval.
        self->schedule(interval);
        self->tick();
    });
}

void MenuBarStatusController::tick()
{
    m_frame = (m_frame + 1) % 4;
    render();
}

void MenuBarStatusController::render()
{
    // Status, frame and note are kept without an icon; attaching one draws them.
    if (!m_button)
        return;
    QIcon icon;
    // Panels draw the icon at their own size; both ratios keep it sharp where it is scaled down.
    for (const qreal ratio : {1.0, 2.0}) {
        const QImage image = makeImage(m_status, m_frame, ratio);
        QPixmap pixmap = QPixmap::fromImage(image);
        // Back to ratio 1, so the icon holds plain pixmaps of 18 and 36 pixels.
        pixmap.setDevicePixelRatio(1);
        icon.addPixmap(pixmap);
    }
    m_button->setIcon(icon);
    m_button->setToolTip(m_note.isEmpty() ? tooltip(m_status) : tooltip(m_status) + QLatin1Char('\n') + m_note);
}

void MenuBarStatusController::setNote(const QString &note)
{
    if (note == m_note)
        return;
    m_note = note;
    render();
}

std::optional<QColor> MenuBarStatusController::dotColor(const MenuBarStatus &status, int frame)
{
    QColor colour;
    switch (status.kind) {
    case MenuBarStatus::Kind::recording:
        colour = BridgeColors::red();
        colour.setAlphaF(float(kRecordingDotAlpha[slot(frame)]));
        return colour;
    case MenuBarStatus::Kind::processing:
        colour = BrandMark::cyan();
        colour.setAlphaF(float(kProcessingDotAlpha[slot(frame)]));
        return colour;
    case MenuBarStatus::Kind::success:
        return BridgeColors::green();
    case MenuBarStatus::Kind::error:
        return BridgeColors::orange();
    case MenuBarStatus::Kind::idle:
        break;
    }
    return std::nullopt;
}

qreal MenuBarStatusController::iconOpacity(const MenuBarStatus &status, int frame)
{
    return status.kind == MenuBarStatus::Kind::processing ? kProcessingIconOpacity[slot(frame)] : 1.0;
}

QImage MenuBarStatusController::makeImage(const MenuBarStatus &status, int frame, qreal devicePixelRatio)
{
    const int side = qRound(iconSize * devicePixelRatio);
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    // A new image has undefined pixels; without the fill they would show around the mark.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF rect(0, 0, iconSize, iconSize);
    painter.setOpacity(iconOpacity(status, frame));
    painter.drawPixmap(rect, BrandMark::trayIcon().pixmap(QSize(iconSize, iconSize), devicePixelRatio),
                       QRectF());
    // The dot carries its own alpha only. Left at the icon's opacity, the processing dot of frame
    // 2 would be drawn at 0.66 instead of 1.0.
    painter.setOpacity(1.0);
    if (const std::optional<QColor> colour = dotColor(status, frame)) {
        // Bottom-right corner; the white ring runs one point past the image's right and bottom edges
        // and is cut there, so it shows along the dot's left and top only.
        const QRectF dot(rect.right() - dotSize, rect.bottom() - dotSize, dotSize, dotSize);
        // With a side of 18 the dot spans 10.5 to 18 on both axes and the white disc starts at
        // 9.5. The disc is filled, so a translucent dot blends with white and not with the icon.
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawEllipse(dot.adjusted(-1, -1, 1, 1));
        painter.setBrush(*colour);
        painter.drawEllipse(dot);
    }
    painter.end();
    return image;
}

QString MenuBarStatusController::tooltip(const MenuBarStatus &status)
{
    // The built-in names: a name the user gave a workflow is not the tray's business.
    const QString name = status.type ? WorkflowTypes::defaultName(*status.type) : QStringLiteral("Quorvane");
    switch (status.kind) {
    case MenuBarStatus::Kind::recording:
        return name + QStringLiteral(": Aufnahme läuft");
    case MenuBarStatus::Kind::processing:
        return name + QStringLiteral(": Verarbeitung läuft");
    case MenuBarStatus::Kind::success:
        return name + QStringLiteral(": Fertig");
    case MenuBarStatus::Kind::error:
        return name + QStringLiteral(": Fehler");
    case MenuBarStatus::Kind::idle:
        break;
    }
    return QStringLiteral("Quorvane ist bereit");
}
