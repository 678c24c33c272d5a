#pragma once

#include <QLabel>

// The small heading that opens each section of a settings page: the text given in normal German
// capitalisation, shown upper-cased as a whole, in the secondary text colour. Nothing else: no
// letter spacing, no margin, no divider.
class SettingsSectionHeader : public QLabel {
    Q_OBJECT

public:
    explicit SettingsSectionHeader(const QString &text, QWidget *parent = nullptr);
};
