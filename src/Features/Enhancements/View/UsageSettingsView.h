#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class UsageTracker;

// The "Nutzung" settings page: dictations today and in total, and their estimated cost.
class UsageSettingsView : public QWidget {
    Q_OBJECT
public:
    explicit UsageSettingsView(UsageTracker *usage, QWidget *parent = nullptr);

private:
    void refresh();

    QPointer<UsageTracker> m_usage;
    QLabel *m_today = nullptr;
    QLabel *m_total = nullptr;
    QLabel *m_cost = nullptr;
};
