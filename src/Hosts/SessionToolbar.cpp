/*
 * Lays out one row with a health dot and the host's name in bold at its left; the name is read
 * once, while the dot follows the tab.
 */
#include "Hosts/SessionToolbar.h"

#include "App/QuorvaneShell.h"
#include "App/SessionManager.h"
#include "Hosts/HealthDot.h"

#include <QHBoxLayout>
#include <QLabel>

SessionToolbar::SessionToolbar(QuorvaneShell *shell, SessionManager *sessions, std::shared_ptr<TerminalTab> tab,
                               QWidget *parent)
    : QWidget(parent)
    , m_shell(shell)
    , m_sessions(sessions)
    , m_tab(std::move(tab))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);

    auto *identity = new QHBoxLayout;
    identity->setSpacing(8);
    auto *dot = new HealthDot(9, HealthDot::colour(m_tab->health()));
    // The dot is the context object, so the connection ends with it. A shared pointer captured
    // here would let the tab's own connection keep the tab alive.
    connect(m_tab.get(), &TerminalTab::healthChanged, dot,
            [dot, tab = m_tab.get()] { dot->setColour(HealthDot::colour(tab->health())); });
    identity->addWidget(dot);
    auto *name = new QLabel(m_tab->host().displayName());
    QFont font = name->font();
    font.setBold(true);
    name->setFont(font);
    identity->addWidget(name);
    row->addLayout(identity);
    row->addStretch();
}
