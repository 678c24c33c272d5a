#pragma once

#include "Views/SubtleButton.h"

#include <QColor>
#include <QString>

#include <optional>

class QHBoxLayout;

// One clickable row of the popover's hub, drawn in one paint: a symbol (with a state dot where the
// row has one), a title, a subtitle and a trailing text on a rounded card. Buttons of its own
// (open the files, disconnect) sit at its right end as child widgets and take their own clicks.
// Painted rather than built from labels, so that a long list of servers stays cheap. Launch rows
// fade while pressed like every low-emphasis button; the others are plain hit areas.
class HubRow : public SubtleButton {
    Q_OBJECT
public:
    enum class Kind {
        launch,         // launch row: symbol in indigo, or white on the brand gradient when prominent
        profile,        // saved server: symbol with the session's dot on its corner
        local,          // open local terminal: a dot, a small symbol and a title
        approvalHeader, // the host and question of a waiting Claude Code prompt, without a card
    };

    HubRow(Kind kind, const QString &symbol, const QString &title, QWidget *parent = nullptr);

    Kind kind() const { return m_kind; }
    QString symbol() const { return m_symbol; }
    QString title() const { return text(); }
    QString subtitle() const { return m_subtitle; }
    QString trailing() const { return m_trailing; }
    bool prominent() const { return m_prominent; }
    // The symbol's colour; invalid means the kind's own.
    QColor symbolColour() const { return m_symbolColour; }
    std::optional<QColor> dotColour() const { return m_dot; }

    void setSubtitle(const QString &subtitle);
    void setTrailing(const QString &trailing);
    void setProminent(bool prominent);
    void setSymbolColour(const QColor &colour);
    void setDotColour(std::optional<QColor> colour);
    // A button at the row's right end, after the texts.
    void addAccessory(QAbstractButton *button);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    struct Metrics {
        int paddingH = 0;
        int paddingV = 0;
        int spacing = 0;
        int symbolBox = 0;
        int symbolSize = 0;
        qreal radius = 0;
        qreal fillAlpha = 0;
    };
    Metrics metrics() const;
    QFont titleFont() const;
    QFont subtitleFont() const;
    QFont trailingFont() const;
    int textHeight() const;
    int accessoriesWidth() const;

    const Kind m_kind;
    QString m_symbol;
    QString m_subtitle;
    QString m_trailing;
    bool m_prominent = false;
    QColor m_symbolColour;
    std::optional<QColor> m_dot;
    QHBoxLayout *m_accessories = nullptr;
};
