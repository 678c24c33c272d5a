/*
 * Reads the one-line vitals report of a server into load, cores, memory, disk and zombies, and
 * turns that reading into a summary text and a critical mark. The parser tests feed it lines with
 * damaged fields, where one bad field is lost but the others survive. The summary tests start from
 * such lines too, so they cover parsing and display together. The last test runs the probe command
 * on an SSH server and expects its output to parse completely.
 */
#include "Hosts/ServerStats.h"
#include "Hosts/ServerStatsSummary.h"

#include "fixtures/SshServer.h"
#include "fixtures/StartPeer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>

namespace {

// NaN is not equal to itself, so a case that expects no load has to be recognised with isnan and
// not by comparison.
constexpr double noLoad = std::numeric_limits<double>::quiet_NaN();
// One above the minimum because the minimum itself is an expected result in the IntegerRange case.
constexpr qint64 none = std::numeric_limits<qint64>::min() + 1; // an unused marker for "absent"

// Fields left out of a case default to the absent markers, so a line such as "H:;;;;" needs no
// more than its text and true.
struct ParseCase {
    const char *name;
    const char *output;
    bool parses;
    double load1 = noLoad;
    qint64 cores = none, mem = none, disk = none, zombies = none;
};

void PrintTo(const ParseCase &c, std::ostream *os)
{
    *os << c.name;
}

// Translates the marker into an empty optional, so that a field can be compared with the parsed
// one directly.
std::optional<qint64> field(qint64 value)
{
    return value == none ? std::nullopt : std::optional<qint64>(value);
}

class ServerStatsParseTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ServerStatsParseTest, ReadsTheVitalsLine)
{
    const ParseCase &c = GetParam();
    // The reading takes its date while parsing, so it must lie between this moment and the one
    // after the call.
    const QDateTime before = QDateTime::currentDateTime();
    const std::optional<ServerStats> stats = ServerStats::parse(QString::fromUtf8(c.output));
    // Whether a line parses at all is separate from its fields: "H:;;;;" gives a reading with
    // nothing in it, four parts give none.
    ASSERT_EQ(stats.has_value(), c.parses);
    if (!stats)
        return;
    // The failure message may read the value, because it is evaluated only when there is one.
    if (std::isnan(c.load1))
        EXPECT_FALSE(stats->load1) << *stats->load1;
    else
        EXPECT_EQ(stats->load1, c.load1);
    EXPECT_EQ(stats->cores, field(c.cores));
    EXPECT_EQ(stats->memUsedPercent, field(c.mem));
    EXPECT_EQ(stats->diskPercent, field(c.disk));
    EXPECT_EQ(stats->zombies, field(c.zombies));
    EXPECT_GE(stats->date, before);
    EXPECT_LE(stats->date, QDateTime::currentDateTime());
}

// A field that is not a number in full becomes absent without moving its neighbours: in
// "H:0,5;4;1;1;1" the load is lost and the cores are still 4. The largest 64-bit value is read,
// one more is absent. The line ends at the line feed, so a carriage return before it belongs to
// the last field and makes "1" unreadable.
INSTANTIATE_TEST_SUITE_P(
    Lines, ServerStatsParseTest,
    testing::Values(ParseCase{"Typical", "H:0.52;4;37;81;0\n", true, 0.52, 4, 37, 81, 0},
                    ParseCase{"AllEmpty", "H:;;;;", true}, ParseCase{"FourParts", "H:0.1;2;3;4", false},
                    ParseCase{"ExtraPartsIgnored", "H:0.1;2;3;4;5;6", true, 0.1, 2, 3, 4, 5},
                    ParseCase{"BannerBeforeLine", "Welcome to Ubuntu\n\nH:1.5;8;20;30;1\n", true, 1.5, 8, 20, 30, 1},
                    ParseCase{"FirstOfTwoLines", "H:1;1;1;1;1\nH:2;2;2;2;2\n", true, 1, 1, 1, 1, 1},
                    ParseCase{"PrefixNotAtLineStart", " H:1;1;1;1;1\nxH:2;2;2;2;2", false},
                    ParseCase{"LowerCasePrefix", "h:1;1;1;1;1", false}, ParseCase{"NoOutput", "", false},
                    // A line holding fewer than five parts ends the search: a later line does not count.
                    ParseCase{"ShortFirstLineWins", "H:1;2\nH:1;2;3;4;5", false},
                    ParseCase{"LoadWithSpaces", "H: 0.5;4;1;1;1", true, noLoad, 4, 1, 1, 1},
                    ParseCase{"LoadTrailingSpace", "H:0.5 ;4;1;1;1", true, noLoad, 4, 1, 1, 1},
                    ParseCase{"LoadWithComma", "H:0,5;4;1;1;1", true, noLoad, 4, 1, 1, 1},
                    ParseCase{"LoadExponentAndSign", "H:+1e1;4;1;1;1", true, 10.0, 4, 1, 1, 1},
                    ParseCase{"LoadDoubleSign", "H:+-1;4;1;1;1", true, noLoad, 4, 1, 1, 1},
                    ParseCase{"DiskWithPercent", "H:0.5;4;10;81%;0", true, 0.5, 4, 10, none, 0},
                    ParseCase{"IntegersWithSigns", "H:0;+4;-0;007;-3", true, 0, 4, 0, 7, -3},
                    ParseCase{"IntegerWithSpace", "H:0;4 ;1;1; 2", true, 0, none, 1, 1, none},
                    ParseCase{"IntegerNotDecimal", "H:0;4.0;0x10;1e2;+", true, 0, none, none, none, none},
                    ParseCase{"IntegerRange", "H:0;9223372036854775807;9223372036854775808;-9223372036854775808;1",
                              true, 0, std::numeric_limits<qint64>::max(), none, std::numeric_limits<qint64>::min(), 1},
                    ParseCase{"NonAsciiDigits", "H:٣;٣;1;1;1", true, noLoad, none, 1, 1, 1},
                    ParseCase{"CarriageReturnIsPartOfTheField", "H:0.5;4;1;1;1\r\n", true, 0.5, 4, 1, 1, none}),
    [](const testing::TestParamInfo<ParseCase> &info) { return std::string(info.param.name); });

// The expected text is compared in full, so it also fixes the order of the items, the separator
// and which items are left out.
struct SummaryCase {
    const char *line;
    const char *summary;
    bool critical;
};

void PrintTo(const SummaryCase &c, std::ostream *os)
{
    *os << '"' << c.line << '"';
}

// Feeds each line through the real parser, so absent fields reach the summary as the parser leaves
// them.
class ServerStatsSummaryTest : public testing::TestWithParam<SummaryCase> {};

TEST_P(ServerStatsSummaryTest, SummarisesAndMarksCritical)
{
    const std::optional<ServerStats> stats = ServerStats::parse(QString::fromUtf8(GetParam().line));
    // Must stop here on failure, because the lines below dereference the reading.
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->summary(), QString::fromUtf8(GetParam().summary));
    EXPECT_EQ(stats->isCritical(), GetParam().critical);
    // The parts are the summary's items, and a reading is critical exactly when one of them is.
    QStringList texts;
    bool anyCritical = false;
    for (const ServerStatsSummary::Part &part : ServerStatsSummary::parts(*stats)) {
        texts.append(part.text);
        anyCritical = anyCritical || part.critical;
    }
    // Ties the two ways of showing a reading together: a change to the parts that does not reach
    // the summary, or the other way round, fails here.
    EXPECT_EQ(texts.join(u" · "), stats->summary());
    EXPECT_EQ(anyCritical, GetParam().critical);
}

// Only the value that crossed its threshold is marked: a high load leaves memory and disk unmarked.
TEST(ServerStatsTest, OnlyTheCrossingValueIsMarked)
{
    // Over the limit in all four values: load 6.01 on four cores, memory 95, disk 91 and 60
    // zombies.
    const std::optional<ServerStats> stats = ServerStats::parse(u"H:6.01;4;95;91;60");
    ASSERT_TRUE(stats);
    QList<bool> marks;
    for (const ServerStatsSummary::Part &part : ServerStatsSummary::parts(*stats))
        marks.append(part.critical);
    EXPECT_EQ(marks, QList<bool>({true, true, true, true}));
    // Only the load is too high now. With zero zombies that item is left out, so there are three
    // marks and not four.
    const std::optional<ServerStats> load = ServerStats::parse(u"H:6.01;4;10;10;0");
    ASSERT_TRUE(load);
    marks.clear();
    for (const ServerStatsSummary::Part &part : ServerStatsSummary::parts(*load))
        marks.append(part.critical);
    EXPECT_EQ(marks, QList<bool>({true, false, false}));
}

// Four cores allow a load of exactly 6.00, and 6.01 is critical. Without a core count, or with
// zero or a negative one, even a load of 9.9 is not marked. The other limits include their own
// value: memory from 92, disk from 90, zombies from 50. Cores do not appear in the text, so a line
// with only cores gives an empty summary.
INSTANTIATE_TEST_SUITE_P(
    Thresholds, ServerStatsSummaryTest,
    testing::Values(SummaryCase{"H:0.52;4;37;81;0", "Load 0.52 · RAM 37% · Disk 81%", false},
                    SummaryCase{"H:6.00;4;10;10;0", "Load 6.00 · RAM 10% · Disk 10%", false},
                    SummaryCase{"H:6.01;4;10;10;0", "Load 6.01 · RAM 10% · Disk 10%", true},
                    SummaryCase{"H:9.9;;10;10;0", "Load 9.90 · RAM 10% · Disk 10%", false},
                    SummaryCase{"H:9.9;0;10;10;0", "Load 9.90 · RAM 10% · Disk 10%", false},
                    SummaryCase{"H:9.9;-2;10;10;0", "Load 9.90 · RAM 10% · Disk 10%", false},
                    SummaryCase{"H:;;;;", "", false},
                    // Two decimals as C's %.2f rounds them: an exact tie goes to the even digit.
                    SummaryCase{"H:0.125;1;0;0;3", "Load 0.12 · RAM 0% · Disk 0% · 3 Zombies", false},
                    SummaryCase{"H:0.375;1;0;0;0", "Load 0.38 · RAM 0% · Disk 0%", false},
                    SummaryCase{"H:1;1;1;1;-4", "Load 1.00 · RAM 1% · Disk 1%", false},
                    SummaryCase{"H:;;;89;", "Disk 89%", false}, SummaryCase{"H:;;;90;", "Disk 90%", true},
                    SummaryCase{"H:;;;;49", "49 Zombies", false}, SummaryCase{"H:;;;;50", "50 Zombies", true},
                    SummaryCase{"H:;;91;;", "RAM 91%", false}, SummaryCase{"H:;;92;;", "RAM 92%", true},
                    SummaryCase{"H:;8;;;", "", false}, SummaryCase{"H:100;;;;", "Load 100.00", false}));

TEST(ServerStatsTest, EqualityIncludesTheDate)
{
    const auto a = ServerStats::parse(u"H:1;2;3;4;5");
    ASSERT_TRUE(a);
    // A copy keeps the date of the original; parsing the line again could give a later one.
    auto b = *a;
    EXPECT_EQ(b, *a);
    b.date = b.date.addMSecs(1);
    EXPECT_NE(b, *a);
    // Starts again from an equal copy, so that the missing zombies alone cause the difference.
    b = *a;
    b.zombies.reset();
    EXPECT_NE(b, *a);
}

// The probe command on a real server: its output must read back whole.
class ServerStatsProbeTest : public testing::Test {
protected:
    // Runs before the test body, which can therefore count on m_server being up.
    void SetUp() override { QV_START_PEER_OR_SKIP(m_server); }
    SshServer m_server;
};

TEST_F(ServerStatsProbeTest, RealServerOutputParses)
{
    // Pins the length of the command, so that a change to its text does not slip through
    // unnoticed.
    EXPECT_EQ(ServerStats::probeCommand().size(), 233);
    const SshServer::Result result = m_server.run(ServerStats::probeCommand());
    // Stops before the output is looked at and shows what the command wrote to its error stream.
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    // The workspace reads the probe with this cap: its whole output must fit, many times over.
    EXPECT_LT(result.out.size() * 10, ServerStats::probeOutputLimit);
    const QString output = QString::fromUtf8(result.out);
    // Stricter than the parser, which skips lines before the report: here the output must begin
    // with it and end with a line feed.
    ASSERT_TRUE(output.startsWith(u"H:") && output.endsWith(u'\n')) << output.toStdString();
    const std::optional<ServerStats> stats = ServerStats::parse(output);
    ASSERT_TRUE(stats) << output.toStdString();
    // The parser accepts absent fields, so it takes this check to show that the command filled in
    // all five.
    ASSERT_TRUE(stats->load1 && stats->cores && stats->memUsedPercent && stats->diskPercent && stats->zombies)
        << output.toStdString();

    // Asks the same server by another route, so the core count is checked against a real value and
    // not just a range.
    const SshServer::Result nproc = m_server.run(QStringLiteral("nproc"));
    EXPECT_EQ(*stats->cores, nproc.out.trimmed().toLongLong());
    EXPECT_GE(*stats->load1, 0.0);
    // A running system uses some memory, so zero would point to a failed calculation; disk and
    // zombies may well be zero.
    EXPECT_GT(*stats->memUsedPercent, 0);
    EXPECT_LE(*stats->memUsedPercent, 100);
    EXPECT_GE(*stats->diskPercent, 0);
    EXPECT_LE(*stats->diskPercent, 100);
    EXPECT_GE(*stats->zombies, 0);
    EXPECT_FALSE(stats->summary().isEmpty());
}

} // namespace
