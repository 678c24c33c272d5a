#pragma once

#include <QColor>
#include <QRectF>
#include <QStringList>
#include <QWidget>

class QPainter;

// The key caps of a workflow's key combination ("Strg + Alt + Super" is three caps), in the
// colours of the light or dark look and dimmer for a row that cannot be used. Workflow rows draw
// it as part of their own paint; the widget shows it alone.
class HotkeyBadge : public QWidget {
    Q_OBJECT
public:
    struct Colours {
        QColor text;
        QColor fill;
        QColor border;
        QColor shadow; // transparent: no shadow
    };

    HotkeyBadge(const QString &label, bool enabled, QWidget *parent = nullptr);

    // The key texts of a label, split at every " + ".
    static QStringList keys(const QString &label);
    static Colours colours(bool enabled, bool dark);
    // The room the caps take.
    static QSizeF size(const QString &label);
    // Draws the caps from the left edge of `box`, centred vertically.
    static void paint(QPainter &painter, const QRectF &box, const QString &label, bool enabled, bool dark);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_label;
    bool m_enabled;
};
