#include "Files/View/FilesPane.h"

#include "App/SessionManager.h"
#include "Files/FileSession.h"
#include "Files/View/FileManagerView.h"
#include "Hosts/TerminalTab.h"
#include "Platform/ScreenFit.h"
#include "Platform/SymbolIcons.h"
#include "Views/ViewStyle.h"

#include <QLabel>
#include <QProgressBar>
#include <QStackedLayout>
#include <QVBoxLayout>

FilesPane::FilesPane(SessionManager *sessions, std::shared_ptr<TerminalTab> tab, QWidget *parent)
    : QWidget(parent)
    , m_sessions(sessions)
    , m_tab(std::move(tab))
    , m_pages(new QStackedLayout(this))
    , m_loading(new QWidget)
    , m_waiting(new QWidget)
{
    // As the terminal's place: at most half the screen wide, so the window still fits on it. The
    // height is the file manager's own minimum, so that an approval card above it takes its room
    // from the list and not from the bars below.
    setMinimumWidth(ScreenFit::bounded(QSize(480, 300), this, 0.5).width());
    auto *loading = new QVBoxLayout(m_loading);
    loading->setAlignment(Qt::AlignCenter);
    auto *spinner = new QProgressBar;
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedWidth(120);
    loading->addWidget(spinner, 0, Qt::AlignHCenter);
    loading->addWidget(new QLabel(QStringLiteral("Dateien werden geladen…")), 0, Qt::AlignHCenter);

    auto *waiting = new QVBoxLayout(m_waiting);
    waiting->setAlignment(Qt::AlignCenter);
    waiting->setSpacing(10);
    auto *symbol = new QLabel;
    SymbolIcons::follow(symbol, QStringLiteral("folder.badge.questionmark"), 34, &SymbolIcons::secondary);
    waiting->addWidget(symbol, 0, Qt::AlignHCenter);
    QLabel *text = ViewStyle::caption(QStringLiteral("Sobald die Sitzung verbunden ist, erscheinen hier die Dateien."), 13);
    text->setAlignment(Qt::AlignCenter);
    text->setMaximumWidth(320);
    waiting->addWidget(text, 0, Qt::AlignHCenter);

    m_pages->addWidget(m_loading);
    m_pages->addWidget(m_waiting);

    TerminalTab *observed = m_tab.get();
    connect(observed, &TerminalTab::connectedChanged, this, [this] {
        FileSession::openInTab(*m_tab);
        sync();
    });
    // The workspace drops the session at every new connection; a dropped session is made anew as
    // soon as the tab is connected, also when the drop comes after the connected flag.
    connect(observed, &TerminalTab::fileSessionChanged, this, [this] {
        sync();
        if (!m_tab->fileSession())
            QMetaObject::invokeMethod(this, [this] { FileSession::openInTab(*m_tab); }, Qt::QueuedConnection);
    });
    FileSession::openInTab(*m_tab);
    sync();
}

FileManagerView *FilesPane::fileManager() const { return m_fileManager; }

QString FilesPane::page() const
{
    if (m_fileManager && m_pages->currentWidget() == m_fileManager)
        return QStringLiteral("files");
    return m_pages->currentWidget() == m_loading ? QStringLiteral("loading") : QStringLiteral("waiting");
}

void FilesPane::sync()
{
    const std::shared_ptr<FileSession> &session = m_tab->fileSession();
    if (m_fileManager && (!session || m_fileManager->session() != session.get())) {
        m_pages->removeWidget(m_fileManager);
        m_fileManager->deleteLater();
        m_fileManager = nullptr;
    }
    if (session && !m_fileManager) {
        m_fileManager = new FileManagerView(session, m_sessions);
        m_pages->addWidget(m_fileManager);
    }
    if (m_fileManager)
        m_pages->setCurrentWidget(m_fileManager);
    else
        m_pages->setCurrentWidget(m_tab->connected() ? m_loading : m_waiting);
}
