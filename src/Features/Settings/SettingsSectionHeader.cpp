#include "Features/Settings/SettingsSectionHeader.h"

SettingsSectionHeader::SettingsSectionHeader(const QString &text, QWidget *parent)
    : QLabel(text.toUpper(), parent)
{
    QFont heading = font();
    heading.setPixelSize(11);
    heading.setWeight(QFont::Medium);
    setFont(heading);
    // A role rather than a colour: the heading stays dimmed in whichever look the window takes.
    setForegroundRole(QPalette::PlaceholderText);
    setTextFormat(Qt::PlainText);
    // The text stays whole rather than eliding: a narrow page wraps it.
    setWordWrap(true);
}
