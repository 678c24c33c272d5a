#pragma once

#include "Hosts/TerminalTab.h"
#include "Views/StatusDot.h"

// The dot of a session's health in the main window's bars and sidebar.
class HealthDot : public StatusDot {
    Q_OBJECT

public:
    using StatusDot::StatusDot;
    using StatusDot::colour;

    static QColor colour(SessionHealth health);
};
