/*
 * Edits the settings of the push relay. The switch and the address are stored in QSettings, the
 * secret through PushRelayClient. The constructor loads the first two directly and starts a
 * coroutine for the secret, whose field stays locked until the answer is there. Turning the switch
 * off hides the other fields.
 */
#include "Features/Settings/PushRelaySettingsSection.h"

#include "Views/ToggleSwitch.h"

#include "Services/PushRelayClient.h"
#include "Views/ViewStyle.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSettings>
#include <QVBoxLayout>

PushRelaySettingsSection::PushRelaySettingsSection(QWidget *parent)
    : QWidget(parent)
    , m_enabled(switchWithText(QStringLiteral("„Claude wartet“ aufs iPhone schicken"), this))
    , m_url(new QLineEdit(this))
    , m_secret(new QLineEdit(this))
    , m_help(ViewStyle::caption(
          QStringLiteral(
              "Secret kommt vom Server (quorvane-push/config.json). Gleiche Werte in der iPhone-App eintragen."),
          10))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(m_enabled);
    layout->addWidget(m_url);
    layout->addWidget(m_secret);
    layout->addWidget(m_help);

    QFont small = font();
    small.setPixelSize(11);
    m_url->setPlaceholderText(QStringLiteral("Relay-URL"));
    m_url->setFont(small);
    m_url->setAccessibleName(QStringLiteral("Relay-URL"));
    m_secret->setPlaceholderText(QStringLiteral("Relay-Secret"));
    m_secret->setEchoMode(QLineEdit::Password);
    m_secret->setFont(small);
    m_secret->setAccessibleName(QStringLiteral("Relay-Secret"));

    // Filled before the change handlers are connected: showing the section writes nothing.
    m_enabled->setChecked(QSettings().value(QString::fromLatin1(PushRelayClient::enabledKey), false).toBool());
    m_url->setText(PushRelayClient::baseURL());
    // The secret comes from the keyring off the main thread; the field waits for it, so that nothing
    // typed meanwhile is overwritten.
    m_secret->setEnabled(false);
    // Returns at its first wait, so the constructor goes on while the secret is still being
    // fetched.
    fillSecret();
    updateVisibility();

    // toggled also fires for changes made in code, which is why the stored value is set before
    // this connection.
    connect(m_enabled, &QCheckBox::toggled, this, [this](bool on) {
        QSettings().setValue(QString::fromLatin1(PushRelayClient::enabledKey), on);
        updateVisibility();
    });
    connect(m_url, &QLineEdit::textEdited, this,
            [](const QString &text) { QSettings().setValue(QString::fromLatin1(PushRelayClient::urlKey), text); });
    // textEdited fires only for the user's edits, so the setText in fillSecret does not send the
    // secret back. Each edit passes on the whole text, an empty one included.
    connect(m_secret, &QLineEdit::textEdited, this, [](const QString &text) { PushRelayClient::setSecret(text); });
}

QCoro::Task<> PushRelaySettingsSection::fillSecret()
{
    QPointer self(this);
    const QString secret = co_await PushRelayClient::secret();
    // The section may have been destroyed during the wait; no member may be touched before this
    // check.
    if (!self)
        co_return;
    m_secret->setText(secret);
    m_secret->setEnabled(true);
}

void PushRelaySettingsSection::updateVisibility()
{
    // Hiding only affects the display: address and secret keep their text and stay stored while
    // the relay is off.
    const bool on = m_enabled->isChecked();
    m_url->setVisible(on);
    m_secret->setVisible(on);
    m_help->setVisible(on);
}
