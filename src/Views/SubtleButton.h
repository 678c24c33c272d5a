#pragma once

#include "Platform/SymbolIcons.h"

#include <QAbstractButton>
#include <QMargins>

class QVariantAnimation;

// The popover's low-emphasis button: only its label is drawn (an optional symbol, the text, and an
// optional plate behind them that belongs to the label), with no background, border or hover look
// of its own. While pressed the whole label fades to half strength and back, each way over 0.1 s
// with an ease-out curve. Colours come from the palette at every paint, so the button follows the
// light or dark look of the window it ends up in.
class SubtleButton : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr int fadeMilliseconds = 100;
    static constexpr qreal pressedOpacity = 0.5;

    explicit SubtleButton(const QString &text = {}, QWidget *parent = nullptr);

    // The colour of the text and the symbol; the window text when none is set.
    void setForeground(SymbolIcons::Tint tint);
    // A symbol before the text (or alone), `size` pixels square. Where the icon theme has no picture
    // for it, `fallback` is drawn as text in its place.
    void setSymbol(const QString &symbol, int size, const QString &fallback = {});
    // Space between the label's edge and its content, and between symbol and text.
    void setPadding(const QMargins &padding);
    void setSpacing(int spacing);
    // A rounded plate behind the content, part of the label: it fades with it when pressed.
    void setPlate(qreal radius, SymbolIcons::Tint fill, SymbolIcons::Tint border = {});

    // The label's strength now: 1 at rest, 0.5 while pressed, in between while it fades.
    qreal labelOpacity() const { return m_opacity; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;

private:
    // Starts the fade when the pressed state differs from the one the label shows or heads to.
    void followDownState();

    SymbolIcons::Tint m_foreground;
    QString m_symbol;
    int m_symbolSize = 0;
    QString m_fallback;
    QFont m_symbolFont;
    QMargins m_padding;
    int m_spacing = 4;
    qreal m_plateRadius = 0;
    SymbolIcons::Tint m_plateFill;
    SymbolIcons::Tint m_plateBorder;
    qreal m_opacity = 1;
    bool m_shownDown = false;
    QVariantAnimation *m_fade;
};
