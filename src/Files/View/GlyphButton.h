#pragma once

#include "Platform/SymbolIcons.h"

#include <QString>
#include <QToolButton>

// A borderless symbol button of the file manager, with `help` as its tooltip and accessible name.
// Where the icon theme has no picture, the short `sign` stands in (not the help text), so the
// narrow bars keep their width.
inline QToolButton *glyphButton(const QString &symbol, const QString &help, const QString &sign)
{
    auto *button = new QToolButton;
    button->setAutoRaise(true);
    button->setToolTip(help);
    button->setAccessibleName(help);
    SymbolIcons::follow(button, symbol, 16, SymbolIcons::role(QPalette::ButtonText), {}, sign);
    return button;
}
