#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class AppState;
class QAbstractButton;
class QLabel;
class QProgressBar;
class QVBoxLayout;
class QVariantAnimation;

// The dictation block of the popover's main page: a header that folds it open, then where speech
// is transcribed (online, or in the secure local mode with an on-device model, which is chosen and
// installed here), the rewrite style, and one row per workflow. It starts folded at every launch
// and keeps nothing of its own: all it shows is read from the application state and rebuilt when
// that changes, and every control writes straight into it.
class VoiceSectionView : public QWidget {
    Q_OBJECT
public:
    explicit VoiceSectionView(AppState *appState, QWidget *parent = nullptr);

    bool isExpanded() const { return m_expanded; }
    // Folds the section open or shut, animated unless `animated` is false.
    void setExpanded(bool expanded, bool animated = true);

    // The subtitle of the mode panel for the selected model's installed state.
    QString modePanelSubtitle(bool selectedModelInstalled) const;

signals:
    void expandedChanged(bool expanded);

private:
    static constexpr int progressSteps = 1000;

    void scheduleRebuild();
    void downloadChanged();
    void showDownloadProgress();
    void rebuildBody();
    QWidget *modePanel();
    QWidget *profileSwitcher();

    QPointer<AppState> m_appState;
    QAbstractButton *m_header;
    QWidget *m_bodyFrame;
    QVBoxLayout *m_bodyLayout;
    QWidget *m_body = nullptr;
    QVariantAnimation *m_animation;
    QPointer<QLabel> m_subtitle;
    QPointer<QProgressBar> m_progress;
    QPointer<QLabel> m_progressText;
    std::optional<QString> m_shownDownloadError;
    bool m_expanded = false;
    bool m_rebuildPending = false;
};
