/*
 * Drives a host store through single edits, whole-list replacements and a config import, and
 * checks the row signals that a list model on top of it sends to views. A helper records those
 * signals as short strings while one change runs, so each step compares with an exact, ordered
 * list. The steps of the first test share one store and run in sequence, so each expected row
 * number depends on the steps before it. After each step the model is also compared with the store
 * row by row.
 */
#include "Hosts/HostListModel.h"
#include "Hosts/HostStore.h"

#include "fixtures/Spin.h"
#include "fixtures/StoreTestSupport.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>

namespace {

SSHHost profile(int i)
{
    SSHHost host;
    host.name = QStringLiteral("p%1").arg(i);
    // Only text here: numbers above 255, as in 10.0.0.2000, need not form a real address.
    host.host = QStringLiteral("10.0.0.%1").arg(i);
    return host;
}

QList<SSHHost> profiles(int count)
{
    QList<SSHHost> list;
    for (int i = 0; i < count; ++i)
        list.append(profile(i));
    return list;
}

// What a model told its views about one change, as "inserted 3-5", "removed 0-0", "changed 7-7".
QStringList changes(QAbstractItemModel *model, const std::function<void()> &change)
{
    QStringList seen;
    // Context object of the connections: they end with it when the function returns, so no lambda
    // outlives the list it writes to and repeated calls on one model don't record twice.
    QObject guard;
    QObject::connect(model, &QAbstractItemModel::rowsInserted, &guard, [&](const QModelIndex &, int first, int last) {
        seen << QStringLiteral("inserted %1-%2").arg(first).arg(last);
    });
    QObject::connect(model, &QAbstractItemModel::rowsRemoved, &guard, [&](const QModelIndex &, int first, int last) {
        seen << QStringLiteral("removed %1-%2").arg(first).arg(last);
    });
    QObject::connect(model, &QAbstractItemModel::dataChanged, &guard,
                     [&](const QModelIndex &from, const QModelIndex &to) {
                         seen << QStringLiteral("changed %1-%2").arg(from.row()).arg(to.row());
                     });
    // Resets and layout changes are recorded too, so a model that fell back to them would fail the
    // comparison with the expected rows.
    QObject::connect(model, &QAbstractItemModel::modelReset, &guard, [&] { seen << QStringLiteral("reset"); });
    QObject::connect(model, &QAbstractItemModel::layoutChanged, &guard, [&] { seen << QStringLiteral("layout"); });
    change();
    return seen;
}

class HostListModelTest : public StoreTest {};

// Each change of the store reaches the model as the rows it touches, in the order views need
// (Qt's own model checker watches every step), and the model shows the store's list after it.
TEST_F(HostListModelTest, EveryChangeReachesViewsAsTheRowsItTouches)
{
    HostStore store;
    store.setHosts(profiles(1000));
    HostListModel model(&store);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // Created after the first fill, so the 1000 starting profiles don't count towards the notices
    // checked at the end.
    QSignalSpy notices(&store, &HostStore::hostsChanged);

    // The store's list with one change, as a sync brings it.
    const auto synced = [&](const std::function<void(QList<SSHHost> &)> &edit) {
        // Edits a copy and hands it back whole, so the store has to find the difference itself.
        QList<SSHHost> list = store.hosts();
        edit(list);
        store.setHosts(list);
    };
    // Filled by the "a twin" step and read by the later "remove of twins", so it has to live
    // outside both lambdas.
    SSHHost twin;

    struct Case {
        const char *what;
        std::function<void()> change;
        QStringList expected;
    };
    // Row counts carry over: 1000 plus one added, less one removed, less fifty dropped, plus the
    // twin, less both twins leaves 949, hence "removed 0-948". A new step in between shifts the
    // numbers after it.
    const QList<Case> cases = {
        {"add", [&] { store.add(profile(2000)); }, {"inserted 1000-1000"}},
        {"update",
         [&] {
             // A copy of the stored host, so the update finds its row; the freshly made profile in
             // the next step matches none.
             SSHHost renamed = store.hosts().at(500);
             renamed.name = QStringLiteral("umbenannt");
             store.update(renamed);
         },
         {"changed 500-500"}},
        {"update of an unknown id", [&] { store.update(profile(5000)); }, {}},
        {"remove", [&] { store.remove(store.hosts().at(0)); }, {"removed 0-0"}},
        {"sync changing one",
         [&] { synced([](auto &list) { list[10].host = QStringLiteral("sync.example"); }); },
         {"changed 10-10"}},
        {"sync swapping two", [&] { synced([](auto &list) { list.swapItemsAt(20, 21); }); }, {"changed 20-21"}},
        {"sync dropping fifty", [&] { synced([](auto &list) { list.remove(100, 50); }); }, {"removed 100-149"}},
        {"sync of an equal list", [&] { synced([](auto &) {}); }, {}},
        {"a twin",
         [&] {
             // Inserting the copy at row 3 pushes the original from 900 to 901, which is why the
             // removal names 901 and then 3.
             twin = store.hosts().at(900);
             synced([&](auto &list) { list.insert(3, twin); });
         },
         {"inserted 3-3"}},
        // Every profile with the id goes, the later first, so that the earlier keeps its row.
        {"remove of twins", [&] { store.remove(twin); }, {"removed 901-901", "removed 3-3"}},
        {"sync to nothing", [&] { store.setHosts({}); }, {"removed 0-948"}},
        {"sync from nothing", [&] { store.setHosts(profiles(3)); }, {"inserted 0-2"}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(changes(&model, c.change), c.expected) << c.what;
        // Stops the test on a mismatch, since the loop below uses the model's row count to index
        // the store's list.
        ASSERT_EQ(model.rowCount(), store.hosts().size()) << c.what;
        for (int row = 0; row < model.rowCount(); ++row) {
            ASSERT_EQ(model.host(row), store.hosts().at(row)) << c.what << " row " << row;
            ASSERT_EQ(model.index(row).data().toString(), store.hosts().at(row).displayName()) << c.what;
        }
    }
    // One notice of the whole list per change, none for what changed nothing.
    EXPECT_EQ(notices.size(), cases.size() - 2);
}

TEST_F(HostListModelTest, ImportAddsItsHostsAsOneRunOfRows)
{
    HostStore store;
    store.setHosts(profiles(2));
    HostListModel model(&store);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_TRUE(QDir::home().mkpath(QStringLiteral(".ssh")));
    QFile config(QDir::home().filePath(QStringLiteral(".ssh/config")));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
    config.write("Host a\n  HostName a.example\n\nHost b\n  HostName b.example\n\n"
                 "Host c\n  HostName c.example\n  User ops\n");
    // Closing flushes the text to disk before the import reads it.
    config.close();
    // The two profiles hold rows 0 and 1, so three imported hosts must arrive as 2-4 in one
    // signal, not three. Awaiting inside the lambda keeps the recorder connected until the import
    // is done.
    EXPECT_EQ(changes(&model, [&] { Spin::await(store.importSSHConfig()); }), QStringList({"inserted 2-4"}));
    // Row 4 is the last block, "Host c"; it sets no port, so the description shows 22.
    EXPECT_EQ(model.index(4).data(Qt::AccessibleDescriptionRole).toString(), QStringLiteral("ops@c.example:22"));
    // Nothing new: nothing happens.
    EXPECT_EQ(changes(&model, [&] { Spin::await(store.importSSHConfig()); }), QStringList());
}

} // namespace
