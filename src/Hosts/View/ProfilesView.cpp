#include "Hosts/View/ProfilesView.h"

#include "App/QuorvaneShell.h"
#include "Hosts/HostStore.h"
#include "Hosts/TerminalTab.h"
#include "Hosts/View/HostEditorView.h"
#include "Platform/SymbolIcons.h"
#include "SSH/KnownHostsStore.h"
#include "Views/ViewStyle.h"

#include <QContextMenuEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int kMargin = 16;

QLabel *styledLabel(const QString &text, int pixelSize, QFont::Weight weight, bool secondary)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    QFont f = label->font();
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    label->setFont(f);
    // A role rather than a colour, so the text stays dimmed in whichever look the window takes.
    if (secondary)
        label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QPushButton *prominentButton(const QString &text, const QString &symbol)
{
    auto *button = new QPushButton(text);
    button->setIcon(QIcon(SymbolIcons::pixmap(symbol, Qt::white, 16, 1.0)));
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border-radius: 5px; padding: 4px "
                                         "12px; }")
                              .arg(SymbolIcons::accent().name()));
    return button;
}

// One profile: the whole rectangle takes clicks; a double click connects, the context menu comes
// from the view.
class ProfileRow final : public QWidget {
public:
    std::function<void()> onDoubleClick;
    std::function<void(const QPoint &)> onContextMenu;

protected:
    void mouseDoubleClickEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && onDoubleClick)
            onDoubleClick();
    }
    void contextMenuEvent(QContextMenuEvent *event) override
    {
        if (onContextMenu)
            onContextMenu(event->globalPos());
    }
};

} // namespace

ProfilesView::ProfilesView(QuorvaneShell *shell,
                           std::function<std::shared_ptr<TerminalTab>(const SSHHost &)> openSSHSession, QWidget *parent)
    : QWidget(parent)
    , m_shell(shell)
    , m_openSSHSession(std::move(openSSHSession))
{
    setObjectName(QStringLiteral("ProfilesView"));
    setMinimumSize(460, 380);
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    QHBoxLayout *header = ViewStyle::windowHeader(root, QStringLiteral("SSH-Profile")).layout;
    header->setSpacing(10);
    auto *import = new QPushButton(QStringLiteral("~/.ssh/config"));
    import->setObjectName(QStringLiteral("import"));
    import->setIcon(
        QIcon(SymbolIcons::pixmap(QStringLiteral("square.and.arrow.down"), SymbolIcons::accent(), 16, 1.0)));
    import->setToolTip(QStringLiteral("Aus ~/.ssh/config importieren"));
    connect(import, &QPushButton::clicked, this, &ProfilesView::importSSHConfig);
    header->addWidget(import);
    auto *add = prominentButton(QStringLiteral("Neues Profil"), QStringLiteral("plus"));
    add->setObjectName(QStringLiteral("newProfile"));
    connect(add, &QPushButton::clicked, this, &ProfilesView::newProfile);
    header->addWidget(add);

    m_body = new QStackedWidget;
    root->addWidget(m_body, 1);

    // Empty state.
    {
        auto *page = new QWidget;
        page->setObjectName(QStringLiteral("emptyState"));
        auto *layout = new QVBoxLayout(page);
        layout->setSpacing(14);
        layout->addStretch(1);
        auto *symbol = new QLabel;
        symbol->setPixmap(SymbolIcons::pixmap(QStringLiteral("server.rack"), SymbolIcons::secondary(palette()), 40,
                                              devicePixelRatioF()));
        layout->addWidget(symbol, 0, Qt::AlignHCenter);
        layout->addWidget(styledLabel(QStringLiteral("Noch keine Profile"), 20, QFont::Bold, false), 0,
                          Qt::AlignHCenter);
        auto *text =
            styledLabel(QStringLiteral("Lege deine erste SSH-Verbindung an, um sie aus der Menüleiste zu starten."), 15,
                        QFont::Normal, true);
        text->setWordWrap(true);
        text->setAlignment(Qt::AlignCenter);
        text->setMaximumWidth(320);
        layout->addWidget(text, 0, Qt::AlignHCenter);
        auto *first = prominentButton(QStringLiteral("Erstes Profil anlegen"), QStringLiteral("plus"));
        first->setObjectName(QStringLiteral("firstProfile"));
        connect(first, &QPushButton::clicked, this, &ProfilesView::newProfile);
        layout->addWidget(first, 0, Qt::AlignHCenter);
        layout->addStretch(1);
        m_body->addWidget(page);
    }
    // List.
    {
        auto *scroll = new QScrollArea;
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        auto *content = new QWidget;
        m_rows = new QVBoxLayout(content);
        m_rows->setContentsMargins(kMargin, 8, kMargin, 8);
        m_rows->setSpacing(0);
        m_rows->addStretch(1);
        scroll->setWidget(content);
        m_body->addWidget(scroll);
    }

    if (shell)
        connect(shell->hostStore(), &HostStore::hostsChanged, this, &ProfilesView::rebuild);
    rebuild();
}

bool ProfilesView::showsEmptyState() const
{
    return m_body->currentIndex() == 0;
}

void ProfilesView::rebuild()
{
    // Filled while hidden: each row shown in a visible window would lay out and repaint beside every
    // row before it, a wait that grows with the square of the rows.
    QWidget *content = m_rows->parentWidget();
    content->hide();
    while (m_rows->count() > 1) {
        QLayoutItem *item = m_rows->takeAt(0);
        delete item->widget();
        delete item;
    }
    const QList<SSHHost> hosts = m_shell ? m_shell->hostStore()->hosts() : QList<SSHHost>();
    m_body->setCurrentIndex(hosts.isEmpty() ? 0 : 1);
    int index = 0;
    for (const SSHHost &host : hosts)
        m_rows->insertWidget(index++, makeRow(host));
    content->show();
}

QWidget *ProfilesView::makeRow(const SSHHost &host)
{
    auto *row = new ProfileRow;
    row->setObjectName(QStringLiteral("row"));
    row->onDoubleClick = [this, host] { connectTerminal(host); };
    row->onContextMenu = [this, host, row](const QPoint &at) {
        QMenu *menu = contextMenu(host, row);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(at);
    };
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(12);
    auto *symbol = new QLabel;
    symbol->setFixedWidth(22);
    symbol->setPixmap(
        SymbolIcons::pixmap(QStringLiteral("server.rack"), SymbolIcons::accent(), 18, devicePixelRatioF()));
    layout->addWidget(symbol);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *title = styledLabel(host.displayName(), 13, QFont::Medium, false);
    title->setObjectName(QStringLiteral("title"));
    texts->addWidget(title);
    // The port as a plain number: a grouping separator would misread as part of an address.
    auto *subtitle =
        styledLabel(host.username + QLatin1Char('@') + host.host + QLatin1Char(':') + QString::number(host.port), 11,
                    QFont::Normal, true);
    subtitle->setObjectName(QStringLiteral("subtitle"));
    texts->addWidget(subtitle);
    layout->addLayout(texts);
    layout->addStretch(1);
    layout->addSpacing(8);
    if (host.shortcut && !host.shortcut->isEmpty()) {
        auto *badge = new QLabel(QStringLiteral("Strg+Umschalt+") + host.shortcut->toUpper());
        badge->setObjectName(QStringLiteral("shortcut"));
        QFont f = badge->font();
        f.setPixelSize(11);
        f.setWeight(QFont::Medium);
        badge->setFont(f);
        badge->setStyleSheet(QStringLiteral("QLabel { background: rgba(128,128,128,0.16); border-radius: 9px; "
                                            "padding: 3px 7px; color: palette(mid); }"));
        layout->addWidget(badge);
    }
    const auto addButton = [&](const QString &symbolName, const QString &tooltip, std::function<void()> action) {
        auto *button = new QToolButton;
        button->setAutoRaise(true);
        button->setToolTip(tooltip);
        button->setAccessibleName(tooltip);
        button->setIcon(QIcon(SymbolIcons::pixmap(symbolName, SymbolIcons::accent(), 16, devicePixelRatioF())));
        if (button->icon().isNull())
            button->setText(tooltip);
        connect(button, &QToolButton::clicked, this, [action = std::move(action)] { action(); });
        layout->addWidget(button);
    };
    addButton(QStringLiteral("bolt.horizontal.fill"), QStringLiteral("Terminal verbinden"),
              [this, host] { connectTerminal(host); });
    addButton(QStringLiteral("folder"), QStringLiteral("Dateien (SFTP)"), [this, host] { openFiles(host); });
    addButton(QStringLiteral("pencil"), QStringLiteral("Bearbeiten"), [this, host] { edit(host); });
    addButton(QStringLiteral("trash"), QStringLiteral("Löschen"), [this, host] { remove(host); });
    return row;
}

QMenu *ProfilesView::contextMenu(const SSHHost &host, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    menu->addAction(QStringLiteral("Terminal verbinden"), this, [this, host] { connectTerminal(host); });
    menu->addAction(QStringLiteral("Dateien (SFTP)"), this, [this, host] { openFiles(host); });
    menu->addSeparator();
    const std::optional<QString> pin =
        m_shell ? m_shell->knownHosts()->pinnedFingerprint(host.host, int(host.port)) : std::nullopt;
    if (pin) {
        menu->addAction(QStringLiteral("Host-Key: ") + *pin)->setEnabled(false);
        menu->addAction(QStringLiteral("Host-Key zurücksetzen"), this, [this, host] { resetHostKey(host); });
    } else {
        menu->addAction(QStringLiteral("Host-Key noch nicht gepinnt"))->setEnabled(false);
    }
    menu->addSeparator();
    menu->addAction(QStringLiteral("Bearbeiten"), this, [this, host] { edit(host); });
    menu->addAction(QStringLiteral("Löschen"), this, [this, host] { remove(host); });
    return menu;
}

void ProfilesView::connectTerminal(const SSHHost &host)
{
    if (m_openSSHSession)
        m_openSSHSession(host);
}

void ProfilesView::openFiles(const SSHHost &host)
{
    if (!m_openSSHSession)
        return;
    if (const std::shared_ptr<TerminalTab> tab = m_openSSHSession(host))
        tab->setMode(SessionMode::files);
}

void ProfilesView::edit(const SSHHost &host)
{
    m_editingHost = host;
    showEditor();
}

void ProfilesView::remove(const SSHHost &host)
{
    if (m_shell)
        m_shell->hostStore()->remove(host);
}

void ProfilesView::resetHostKey(const SSHHost &host)
{
    if (m_shell)
        m_shell->knownHosts()->forget(host.host, int(host.port));
}

void ProfilesView::importSSHConfig()
{
    if (m_shell)
        m_shell->hostStore()->importSSHConfig();
}

void ProfilesView::newProfile()
{
    m_editingHost.reset();
    showEditor();
}

void ProfilesView::showEditor()
{
    if (!m_shell || m_editor)
        return;
    SSHHost host;
    if (m_editingHost)
        host = *m_editingHost;
    const QPointer<QuorvaneShell> shell = m_shell;
    auto *editor = new HostEditorView(
        host, shell->hostStore()->hosts(),
        [shell](const SSHHost &edited) {
            if (!shell)
                return;
            HostStore *store = shell->hostStore();
            const bool saved = std::any_of(store->hosts().cbegin(), store->hosts().cend(),
                                           [&](const SSHHost &h) { return h.id == edited.id; });
            if (saved)
                store->update(edited);
            else
                store->add(edited);
        },
        this);
    editor->setAttribute(Qt::WA_DeleteOnClose);
    m_editor = editor;
    editor->open();
}
