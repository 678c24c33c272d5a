/*
 * Checks key derivation, AES-GCM boxes and hex parsing against fixed answers. The primitives are
 * pinned first, then deriveKeys, which turns a password and a hex salt into an authentication key
 * and an encryption key. A sealed box has to open to the same bytes or throw AccountError. The
 * direct and the background derivation share one password and salt, so both must arrive at the
 * same authentication key.
 */
#include "Services/AccountSync/AccountCrypto.h"
#include "Services/AccountSync/AccountError.h"

#include "fixtures/Spin.h"

#include <QRegularExpression>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Qt's own parser, so the vectors do not depend on AccountCrypto::fromHex, which is tested below.
QByteArray hex(const char *text) { return QByteArray::fromHex(text); }

// Known answers from RFC 6070's inputs with SHA-256 (as published for PBKDF2-HMAC-SHA256).
TEST(AccountCryptoTest, Pbkdf2KnownAnswers)
{
    // One iteration is a single HMAC; only the 4096 case exercises the chaining and XOR of later
    // rounds.
    EXPECT_EQ(AccountCrypto::pbkdf2("password", "salt", 1).toHex(),
              "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b");
    EXPECT_EQ(AccountCrypto::pbkdf2("password", "salt", 4096).toHex(),
              "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a");
}

// RFC 5869 test case 3: no salt, no info, 42 bytes.
TEST(AccountCryptoTest, HkdfRfc5869Case3)
{
    // 42 bytes exceed one 32-byte SHA-256 block, so the expansion needs a second block and keeps
    // 10 bytes of it.
    EXPECT_EQ(AccountCrypto::hkdf(QByteArray(22, '\x0b'), QByteArray(), 42).toHex(),
              "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
}

// The published AES-256 GCM test cases 13 to 15 (no associated data).
TEST(AccountCryptoTest, AesGcmPublishedVectors)
{
    // All fields are hex. cipherAndTag is the ciphertext followed by the 16-byte tag: the 16-byte
    // plaintext of the second case gives 32 bytes, or 64 digits.
    struct Case {
        const char *key, *nonce, *plain, *cipherAndTag;
    };
    const Case cases[] = {
        {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "",
         "530f8afbc74536b9a963b4f1c4cb738b"},
        {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
         "00000000000000000000000000000000", "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"},
        {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
         "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de6"
         "57ba637b391aafd255",
         "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a"
         "0abcc9f662898015adb094dac5d93471bdec1a502270e3cc6c"},
    };
    for (const Case &c : cases) {
        const QByteArray box = AccountCrypto::sealWithNonce(hex(c.key), hex(c.nonce), hex(c.plain));
        // The box starts with the nonce in clear, which is why open() needs only the key and the
        // box.
        EXPECT_EQ(box.toHex(), QByteArray(c.nonce) + c.cipherAndTag);
        EXPECT_EQ(AccountCrypto::open(hex(c.key), box), hex(c.plain));
    }
}

TEST(AccountCryptoTest, OpenRefusesDamageWrongKeyAndShortBoxes)
{
    const QByteArray key = AccountCrypto::randomBytes(32);
    const QByteArray box = AccountCrypto::seal(key, "Profile und Snippets");
    // A fresh nonce each time.
    EXPECT_NE(AccountCrypto::seal(key, "Profile und Snippets").left(12), box.left(12));
    // Byte 15 lies behind the 12-byte nonce, so this flips one bit of the fourth ciphertext byte,
    // and the tag no longer matches.
    QByteArray flipped = box;
    flipped[15] = char(flipped[15] ^ 1);
    EXPECT_THROW(AccountCrypto::open(key, flipped), AccountError);
    EXPECT_THROW(AccountCrypto::open(AccountCrypto::randomBytes(32), box), AccountError);
    // Nonce and tag alone take 12 + 16 = 28 bytes, so 27 is one short of the smallest possible
    // box.
    EXPECT_THROW(AccountCrypto::open(key, box.left(27)), AccountError);
    // An empty message is valid: its box is exactly those 28 bytes.
    EXPECT_EQ(AccountCrypto::open(key, AccountCrypto::seal(key, QByteArray())), QByteArray());
}

// Computed independently with Python's hashlib (pbkdf2_hmac) and hmac (HKDF per RFC 5869) for the
// labels of the account protocol.
TEST(AccountCryptoTest, DeriveKeysVectorForTheProtocolLabels)
{
    const AccountCrypto::DerivedKeys keys =
        AccountCrypto::deriveKeys(QStringLiteral("Korrekt Pferd Batterie ü"), QStringLiteral("000102030405060708090a0b0c0d0e0f"));
    // The authentication key comes as lower-case hex text, the encryption key as raw bytes.
    EXPECT_EQ(keys.authKeyHex, QStringLiteral("161d6e3d297b92d946e2f3411b652bfc1b36fc616e14344733ebf56735d5c430"));
    EXPECT_EQ(keys.encKey.toHex(), "bd33f66c1b74833549db268f26d7878b17cf608ff4b2f683f4103a2992ffcf8e");
    // The labels feed the derivation: changing one gives a different key for the same password and
    // salt.
    EXPECT_EQ(QByteArray(AccountCrypto::authLabel), "quorvane-auth");
    EXPECT_EQ(QByteArray(AccountCrypto::encLabel), "quorvane-enc");

    // Upper-case salt text reads the same; the password is used byte for byte.
    const auto upper = AccountCrypto::deriveKeys(QStringLiteral("Korrekt Pferd Batterie ü"),
                                                 QStringLiteral("000102030405060708090A0B0C0D0E0F"));
    EXPECT_EQ(upper.authKeyHex, keys.authKeyHex);
    // One trailing space must change both keys, so the password may not be trimmed on the way.
    const auto spaced = AccountCrypto::deriveKeys(QStringLiteral("Korrekt Pferd Batterie ü "),
                                                  QStringLiteral("000102030405060708090a0b0c0d0e0f"));
    EXPECT_NE(spaced.authKeyHex, keys.authKeyHex);
    EXPECT_NE(spaced.encKey, keys.encKey);
}

TEST(AccountCryptoTest, SaltsAndHexRules)
{
    const QString a = AccountCrypto::randomSaltHex();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(a).hasMatch()) << a.toStdString();
    EXPECT_NE(a, AccountCrypto::randomSaltHex());

    // Empty text is valid and gives no bytes, unlike the malformed texts below, whose result tests
    // false.
    EXPECT_EQ(AccountCrypto::fromHex(QString()), QByteArray());
    EXPECT_EQ(AccountCrypto::fromHex(QStringLiteral("0aFf")), QByteArray("\x0a\xff", 2));
    // An odd number of digits, a letter beyond f and a blank are each refused, not skipped.
    EXPECT_FALSE(AccountCrypto::fromHex(QStringLiteral("abc")));
    EXPECT_FALSE(AccountCrypto::fromHex(QStringLiteral("0g")));
    EXPECT_FALSE(AccountCrypto::fromHex(QStringLiteral("0 ")));
    // The explicit length matters: the data begins with a zero byte, which would end a C string.
    // That byte must still appear as two digits.
    EXPECT_EQ(AccountCrypto::hexString(QByteArray("\x00\xab", 2)), QStringLiteral("00ab"));

    // The first salt is one digit short of 32; the second has the full length but ends in g.
    // Length and digits are thus tested separately, and both must give the same error.
    for (const QString &bad : {QString(31, QLatin1Char('a')), QStringLiteral("000102030405060708090a0b0c0d0e0g")}) {
        try {
            AccountCrypto::deriveKeys(QStringLiteral("passwort123"), bad);
            ADD_FAILURE() << "a bad salt must fail";
        } catch (const AccountError &error) {
            EXPECT_EQ(error, AccountError::crypto(QStringLiteral("ungültiges Salt")));
        }
    }
}

// The derivation runs on a thread of its own: the event loop keeps turning meanwhile.
TEST(AccountCryptoTest, BackgroundDerivationKeepsTheLoopResponsive)
{
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    // The timer belongs to this thread, so it ticks only while the event loop runs; a derivation
    // done here would hold it up.
    timer.start(5);
    const auto keys = Spin::await(AccountCrypto::deriveKeysInBackground(QStringLiteral("Korrekt Pferd Batterie ü"),
                                                                        QStringLiteral("000102030405060708090a0b0c0d0e0f")));
    EXPECT_EQ(keys.authKeyHex, QStringLiteral("161d6e3d297b92d946e2f3411b652bfc1b36fc616e14344733ebf56735d5c430"));
    // Four ticks at 5 ms need a derivation of roughly 20 ms, so a much cheaper one would fail here
    // even without blocking the loop.
    EXPECT_GT(ticks, 3);
    // The error for a bad salt has to reach the caller that awaits the result.
    EXPECT_THROW(Spin::await(AccountCrypto::deriveKeysInBackground(QStringLiteral("x"), QStringLiteral("zz"))),
                 AccountError);
}

} // namespace
