/*
 * Takes the credential apart by its variant alternative: a password is copied into the offer,
 * while a raw seed is first wrapped as an SSHPrivateKey, so that it and a parsed key share one
 * path to OpenSSH text.
 */
#include "SSH/UserAuthDelegate.h"

#include "SSH/SSHKeyEncoding.h"

UserAuthDelegate::UserAuthDelegate(QString username, SSHAuthMethod method)
    : m_username(std::move(username))
    , m_method(std::move(method))
{
}

UserAuthDelegate::Method UserAuthDelegate::method() const
{
    // Whatever is not a password counts as publicKey, including any alternative added to the
    // variant later.
    return std::holds_alternative<SSHAuthMethod::Password>(m_method.value) ? password : publicKey;
}

std::optional<UserAuthDelegate::Offer> UserAuthDelegate::nextOffer(unsigned serverMethods)
{
    if (m_offered)
        return std::nullopt;
    // The single turn is used up even when this request ends without an offer.
    m_offered = true;

    auto keyOffer = [&](const SSHPrivateKey &key) -> std::optional<Offer> {
        // A server that lists only password gives 0x0002 & 0x0004 = 0, so the key is not even
        // encoded.
        if (!(serverMethods & publicKey))
            return std::nullopt;
        QByteArray text = SSHKeyEncoding::opensshPrivateKeyText(key);
        // No text means nothing to import, so the server gets no offer.
        if (text.isEmpty())
            return std::nullopt;
        Offer offer;
        offer.kind = Offer::Kind::privateKey;
        offer.privateKeyText = std::move(text);
        return offer;
    };

    if (const auto *pw = std::get_if<SSHAuthMethod::Password>(&m_method.value)) {
        if (!(serverMethods & password))
            return std::nullopt;
        Offer offer;
        offer.password = pw->password;
        return offer;
    }
    if (const auto *raw = std::get_if<SSHAuthMethod::Ed25519Raw>(&m_method.value)) {
        // An Ed25519 seed is exactly 32 bytes.
        if (raw->seed.size() != 32)
            return std::nullopt;
        return keyOffer(SSHPrivateKey{SSHPrivateKey::Kind::Ed25519, raw->seed});
    }
    if (const auto *parsed = std::get_if<SSHAuthMethod::PrivateKey>(&m_method.value))
        return keyOffer(parsed->key);
    return std::nullopt;
}
