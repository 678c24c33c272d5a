#include "Hosts/View/HubTipsWindow.h"

#include "Hosts/View/HubTipsView.h"
#include "Platform/ScreenFit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QVBoxLayout>

HubTipsWindow::HubTipsWindow()
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setAttribute(Qt::WA_DeleteOnClose);
    // No title: the view's own header names the window, for screen readers too.
    setWindowTitle(QString());
    setAccessibleName(QStringLiteral("Willkommen bei quorvane"));
    m_view = new HubTipsView([this] { close(); });
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    fitHeight();
}

void HubTipsWindow::setTrayAvailable(bool available)
{
    m_view->setWithTray(available);
    fitHeight();
}

void HubTipsWindow::fitHeight()
{
    // As high as header, tips and button need, so that nothing is cut and no band is left under the
    // button; where the screen has less room the tips scroll between header and button.
    setFixedSize(ScreenFit::bounded(QSize(tipsWidth, m_view->heightForWidth(tipsWidth)), this));
}

HubTipsWindow *HubTipsWindow::openIfNeeded()
{
    QSettings defaults;
    if (defaults.value(QLatin1String(seenKey), false).toBool())
        return nullptr;
    defaults.setValue(QLatin1String(seenKey), true);
    defaults.sync();

    auto *window = new HubTipsWindow;
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect frame = window->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}
