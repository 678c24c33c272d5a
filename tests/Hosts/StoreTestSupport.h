#pragma once

#include "Services/AppSupportPaths.h"

#include "fixtures/SessionBus.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <optional>
#include <string>

// A parameter as readable one-line text for test names: control characters escaped.
inline std::string printable(const QString &text)
{
    std::string out = "\"";
    for (const char c : text.toStdString()) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out + "\"";
}

// Each test starts with an empty application-support folder, whatever ran before it in the process.
class StoreTest : public testing::Test {
protected:
    void SetUp() override { QDir(AppSupportPaths::appSupportDirectory()).removeRecursively(); }

    static QString path(const QString &fileName) { return AppSupportPaths::file(fileName); }

    static std::optional<QByteArray> readFile(const QString &fileName)
    {
        QFile file(path(fileName));
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return file.readAll();
    }

    static void writeFile(const QString &fileName, const QByteArray &bytes)
    {
        ASSERT_TRUE(AppSupportPaths::ensureAppSupportDirectoryExists());
        QFile file(path(fileName));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    static QByteArray golden(const QString &name)
    {
        QFile file(QStringLiteral(QUORVANE_SOURCE_DIR "/tests/Hosts/golden/") + name);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        QByteArray bytes = file.readAll();
        // Golden files end in a line feed for the editors' sake; the stores write none.
        if (bytes.endsWith('\n'))
            bytes.chop(1);
        return bytes;
    }
};

// A real Secret Service for a whole suite on top of `Base`: one bus serves every test, since
// libsecret keeps its first connection for the life of the process. Tests skip where none can run.
template <typename Base> class WithKeyring : public Base {
protected:
    static void SetUpTestSuite()
    {
        if (!SessionBus::unavailableReason().isEmpty())
            return;
        s_bus = new SessionBus;
        if (!s_bus->start(&s_error)) {
            delete s_bus;
            s_bus = nullptr;
        }
    }

    static void TearDownTestSuite()
    {
        delete s_bus;
        s_bus = nullptr;
    }

    void SetUp() override
    {
        Base::SetUp();
        const QString reason = SessionBus::unavailableReason();
        if (!reason.isEmpty())
            GTEST_SKIP() << reason.toStdString();
        ASSERT_NE(s_bus, nullptr) << s_error.toStdString();
    }

    static inline SessionBus *s_bus = nullptr;
    static inline QString s_error;
};
