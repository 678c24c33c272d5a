/*
 * Maps a session's state to one of StatusDot's colours; connecting and reconnecting share orange.
 */
#include "Views/HealthDot.h"

QColor HealthDot::colour(SessionHealth health)
{
    switch (health) {
    case SessionHealth::connecting:
    case SessionHealth::reconnecting:
        return orange();
    case SessionHealth::connected:
        return green();
    case SessionHealth::offline:
        return yellow();
    case SessionHealth::closed:
        return gray();
    case SessionHealth::error:
        return red();
    }
    // Reached only by a value outside the cases above.
    return gray();
}
