/*
 * Checks the three-way merge that joins a local and a remote payload against the state both last
 * agreed on. The first test runs a table of host lists through the merge and compares the
 * resulting names, in order, and the uniqueness of ids. The second does the same for single
 * appearance values and for a host list that one side lacks.
 */
#include "Services/AccountSync/AccountSyncMerge.h"

#include "fixtures/SyncProfile.h"

#include <QSet>

#include <gtest/gtest.h>

namespace {

QStringList names(const std::optional<QList<SSHHost>> &hosts)
{
    QStringList list;
    for (const SSHHost &host : hosts.value_or(QList<SSHHost>{}))
        list.append(host.name);
    return list;
}

AccountSyncPayload payload(const QList<SSHHost> &hosts)
{
    AccountSyncPayload result;
    result.hosts = hosts;
    return result;
}

// Takes the host by value, so the caller's stays untouched and the copy keeps its id. The merge
// therefore sees an edit of the same element, not a deletion plus an addition.
SSHHost renamed(SSHHost host, const QString &name)
{
    host.name = name;
    return host;
}

TEST(AccountSyncMergeTest, ElementsJoinByIdAgainstTheAgreedBase)
{
    const SSHHost a = syncProfile(QStringLiteral("a"));
    const SSHHost b = syncProfile(QStringLiteral("b"));
    const SSHHost c = syncProfile(QStringLiteral("c"));
    const SSHHost d = syncProfile(QStringLiteral("d"));
    const SSHHost e = syncProfile(QStringLiteral("e"));
    struct Case {
        const char *name;
        std::optional<QList<SSHHost>> base;
        QList<SSHHost> local;
        QList<SSHHost> remote;
        QStringList merged;
    };
    // Expected lists also fix the order: the remote sequence comes first, then hosts only the
    // local side has, so {a, d} and {a, e} give a, e, d. When both sides edited a, the local a2
    // keeps the place and the remote a3 follows it directly as the conflict copy.
    const QList<Case> cases = {
        {"added on each side", QList{a}, {a, d}, {a, e}, {"a", "e", "d"}},
        {"deleted there, unchanged here", QList{a, b}, {a, b}, {a}, {"a"}},
        {"deleted here, unchanged there", QList{a, b}, {a}, {a, b}, {"a"}},
        {"deleted there, edited here: the edit stays", QList{a, b}, {a, renamed(b, "b2")}, {a}, {"a", "b2"}},
        {"deleted here, edited there: the edit stays", QList{a, b}, {a}, {a, renamed(b, "b3")}, {"a", "b3"}},
        {"edited there only", QList{a, b}, {a, b}, {renamed(a, "a3"), b}, {"a3", "b"}},
        {"edited here only", QList{a, b}, {renamed(a, "a2"), b}, {a, b}, {"a2", "b"}},
        {"same edit on both", QList{a}, {renamed(a, "x")}, {renamed(a, "x")}, {"x"}},
        {"edited on both: both kept", QList{a, c}, {renamed(a, "a2"), c}, {renamed(a, "a3"), c},
         {"a2", "a3 (Konflikt)", "c"}},
        {"no base: the account's version, nothing lost", std::nullopt, {renamed(a, "a2"), d}, {a, e}, {"a", "e", "d"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A missing base stays nullopt instead of becoming a payload with an empty list, so the
        // last case really runs without an agreed state.
        const std::optional<AccountSyncPayload> base = c.base ? std::optional(payload(*c.base)) : std::nullopt;
        const AccountSyncPayload merged = AccountSyncMerge::merge(base, payload(c.local), payload(c.remote));
        EXPECT_EQ(names(merged.hosts), c.merged);
        // Ids stay unique; only the conflict copy gets a new one.
        QSet<QUuid> ids;
        for (const SSHHost &host : *merged.hosts)
            ids.insert(host.id);
        // The set drops repeated ids, so a conflict copy that kept its original's id would give 2
        // here against 3 hosts.
        EXPECT_EQ(ids.size(), merged.hosts->size());
    }
}

TEST(AccountSyncMergeTest, AppearanceTakesTheSideThatChangedAndMissingPartsStay)
{
    AccountSyncPayload base;
    base.fontName = QStringLiteral("Mono");
    base.fontSize = 12;
    base.themeID = QStringLiteral("hell");
    // Both sides start as copies of the base, so only the fields assigned below count as changes.
    AccountSyncPayload local = base;
    local.fontSize = 14; // changed here
    local.themeID = QStringLiteral("dunkel"); // changed on both
    local.hosts = QList<SSHHost>{syncProfile(QStringLiteral("hier"))};
    AccountSyncPayload remote = base;
    remote.fontName = QStringLiteral("Hack"); // changed there
    remote.themeID = QStringLiteral("solar");
    // No hosts in the account's payload: the local ones stay as they are.
    const AccountSyncPayload merged = AccountSyncMerge::merge(base, local, remote);
    EXPECT_EQ(merged.fontName, QStringLiteral("Hack"));
    EXPECT_EQ(merged.fontSize, 14);
    // With hell as base, dunkel here and solar there, the local value wins; a single value has no
    // conflict copy.
    EXPECT_EQ(merged.themeID, QStringLiteral("dunkel"));
    EXPECT_EQ(merged.hosts, local.hosts);
    EXPECT_TRUE(AccountSyncMerge::sameContent(AccountSyncMerge::merge(base, remote, remote), remote));
}

} // namespace
