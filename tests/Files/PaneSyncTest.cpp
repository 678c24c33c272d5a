#include "Files/PaneSync.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// One file or folder on each side (or none), and what each direction of the sync sends.
struct Side {
    QString name;
    qint64 size = 0;
    bool isDirectory = false;
};

enum class Up { nothing, sends, replaces };

struct SyncCase {
    const char *name;
    std::optional<Side> local;
    std::optional<Side> remote;
    Up up;
    bool down;
};

class PaneSyncTest : public testing::TestWithParam<SyncCase> {};

TEST_P(PaneSyncTest, SendsWhatTheOtherSideLacksOrHasAtAnotherSize)
{
    const SyncCase &c = GetParam();
    QList<LocalEntry> local;
    if (c.local)
        local.append(LocalEntry{QStringLiteral("/home/u/pane/") + c.local->name, c.local->name, c.local->isDirectory,
                                c.local->size});
    QList<RemoteEntry> remote;
    if (c.remote) {
        RemoteEntry entry;
        entry.name = c.remote->name;
        entry.rawName = c.remote->name.toUtf8();
        entry.size = c.remote->size;
        entry.isDirectory = c.remote->isDirectory;
        entry.type = c.remote->isDirectory ? 'd' : '-';
        remote.append(entry);
    }

    const QList<PaneSync::Upload> uploads = PaneSync::toRemote(local, remote);
    if (c.up == Up::nothing) {
        EXPECT_TRUE(uploads.isEmpty());
    } else {
        ASSERT_EQ(uploads.size(), 1);
        EXPECT_EQ(uploads.first().file, local.first());
        EXPECT_EQ(uploads.first().replaces, c.up == Up::replaces);
    }
    const QList<RemoteEntry> downloads = PaneSync::toLocal(remote, local);
    if (c.down)
        EXPECT_EQ(downloads, remote);
    else
        EXPECT_TRUE(downloads.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PaneSyncTest,
    testing::Values(SyncCase{"OnlyLocal", Side{"a", 1}, std::nullopt, Up::sends, false},
                    SyncCase{"OnlyRemote", std::nullopt, Side{"a", 1}, Up::nothing, true},
                    // Same size with other content counts as the same file.
                    SyncCase{"SameSize", Side{"a", 3}, Side{"a", 3}, Up::nothing, false},
                    SyncCase{"Resized", Side{"a", 1}, Side{"a", 2}, Up::replaces, true},
                    SyncCase{"EmptyBesideFull", Side{"a", 0}, Side{"a", 5}, Up::replaces, true},
                    // Names are compared exactly: another case is another file.
                    SyncCase{"OtherCase", Side{"only", 1}, Side{"Only", 1}, Up::sends, true},
                    // Folders are never synced.
                    SyncCase{"LocalFolder", Side{"dir", 4096, true}, std::nullopt, Up::nothing, false},
                    SyncCase{"RemoteFolder", std::nullopt, Side{"dir", 4096, true}, Up::nothing, false},
                    // The local pane never lists dot files, so the server's would always look missing
                    // and overwrite the user's own.
                    SyncCase{"RemoteDotFile", std::nullopt, Side{".env", 6}, Up::nothing, false},
                    SyncCase{"NothingAtAll", std::nullopt, std::nullopt, Up::nothing, false}),
    [](const testing::TestParamInfo<SyncCase> &info) { return std::string(info.param.name); });

// Of many files, each direction keeps its listing's order and sends each file once.
TEST(PaneSyncOrderTest, KeepsTheListingOrder)
{
    const QList<LocalEntry> local{{"/p/c", "c", false, 1}, {"/p/a", "a", false, 1}, {"/p/b", "b", false, 2}};
    QList<RemoteEntry> remote;
    for (const auto &[name, size] : {std::pair{"b", 2}, std::pair{"z", 1}, std::pair{"y", 1}}) {
        RemoteEntry entry;
        entry.name = QString::fromLatin1(name);
        entry.size = size;
        remote.append(entry);
    }
    QStringList up;
    for (const PaneSync::Upload &upload : PaneSync::toRemote(local, remote))
        up.append(upload.file.name);
    EXPECT_EQ(up, QStringList({"c", "a"}));
    QStringList down;
    for (const RemoteEntry &entry : PaneSync::toLocal(remote, local))
        down.append(entry.name);
    EXPECT_EQ(down, QStringList({"z", "y"}));
}

} // namespace
