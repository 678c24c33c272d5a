#include "Views/ViewStyle.h"

#include "Platform/SymbolIcons.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>

namespace ViewStyle {

QFrame *divider()
{
    auto *line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("color: rgba(128, 128, 128, 0.35);"));
    return line;
}

QLabel *caption(const QString &text, int pixelSize, const QColor &colour)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour.isValid() ? colour : SymbolIcons::secondary(palette));
    label->setPalette(palette);
    return label;
}

void makeProminent(QPushButton *button)
{
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border-radius: 5px; padding: 4px "
                                         "14px; } QPushButton:disabled { background: rgba(128,128,128,0.35); }")
                              .arg(SymbolIcons::accent().name()));
}

SplitView splitView(QBoxLayout *into, int leftMinimumWidth)
{
    auto *split = new QSplitter(Qt::Horizontal);
    split->setChildrenCollapsible(false);
    into->addWidget(split, 1);
    auto *left = new QWidget;
    left->setMinimumWidth(leftMinimumWidth);
    auto *leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->setSpacing(0);
    split->addWidget(left);
    return {split, left, leftLayout};
}

ListFooter listFooter(const QWidget *context)
{
    auto *layout = new QHBoxLayout;
    layout->setContentsMargins(6, 6, 6, 6);
    const auto symbolButton = [&](const QString &symbol, const QString &fallback, const QString &name) {
        auto *button = new QToolButton;
        button->setObjectName(name);
        button->setAutoRaise(true);
        const QPixmap pixmap = SymbolIcons::pixmap(symbol, context->palette().color(QPalette::WindowText), 14,
                                                   context->devicePixelRatioF());
        if (pixmap.isNull())
            button->setText(fallback);
        else
            button->setIcon(QIcon(pixmap));
        layout->addWidget(button);
        return button;
    };
    QToolButton *add = symbolButton(QStringLiteral("plus"), QStringLiteral("+"), QStringLiteral("add"));
    QToolButton *remove = symbolButton(QStringLiteral("minus"), QStringLiteral("−"), QStringLiteral("remove"));
    layout->addStretch(1);
    return {layout, add, remove};
}

QWidget *emptyState(const QWidget *context, const QString &symbol, const QString &text)
{
    const QColor secondary = SymbolIcons::secondary(context->palette());
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    layout->setSpacing(8);
    layout->addStretch(1);
    auto *icon = new QLabel;
    icon->setPixmap(SymbolIcons::pixmap(symbol, secondary, 34, context->devicePixelRatioF()));
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    auto *label = new QLabel(text);
    label->setObjectName(QStringLiteral("emptyEditor"));
    QFont f = label->font();
    f.setPixelSize(13);
    label->setFont(f);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, secondary);
    label->setPalette(palette);
    layout->addWidget(label, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    return page;
}

} // namespace ViewStyle
