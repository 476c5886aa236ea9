// Signing a till's receipts end to end with the software signature unit and the PKCS#11 component (SoftHSM2), on
// SQLite and on MariaDB: numbering, the
// status receipts a month, a year and a failure of the security device call for, the turnover counter, the chain,
// the card checks with the reader question, and what happens when the number range or the signature runs out.
#include "base/Program.h"
#include "base/StringUtil.h"
#include "base/TextFormat.h"
#include "db/Odbc.h"
#include "rksv/ImageFolder.h"
#include "rksv/Numbering.h"
#include "rksv/RKSVExport.h"
#include "rksv/Rksv.h"
#include "rksv/TillLock.h"
#include "rksv/depcheck/DepVerifier.h"
#include "rksv/units/SoftwareUnit.h"
#include "tests/support/CardRig.h"
#include "tests/support/ChainCheck.h"
#include "tests/support/Databases.h"
#include "tests/support/Process.h"
#include "tests/support/ProgramStateGuard.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>
#include <tuple>

using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

const std::string PIN = "123456";

// Answers the reader question as the test says, after letting the test fix (or not) the reader.
class ReaderDialogs : public testsupport::ScriptedDialogs
{
public:
    int TextBox(const std::string& caption, const std::string& text, unsigned type) override
    {
        if (onQuestion) {
            onQuestion();
        }
        return ScriptedDialogs::TextBox(caption, text, type);
    }
    std::function<void()> onQuestion;
};

struct Server
{
    testsupport::MariaDbServer* server = nullptr;
    std::string connectionString;
    std::string startError;
};

// The three-node Galera cluster of the cluster rows, started once.
struct Cluster
{
    testsupport::GaleraCluster* cluster = nullptr;
    std::string connectionString; //!< of the first node
    std::string startError;
};

Cluster& galera()
{
    static Cluster shared = [] {
        Cluster c;
        try {
            c.cluster = new testsupport::GaleraCluster(3);
            c.connectionString = c.cluster->createDatabase("kassa");
        } catch (const std::exception& error) {
            c.startError = error.what();
        }
        return c;
    }();
    return shared;
}

Server& mariadb()
{
    static Server shared = [] {
        Server s;
        try {
            s.server = new testsupport::MariaDbServer();
            s.connectionString = s.server->createDatabase("kassa");
        } catch (const std::exception& error) {
            s.startError = error.what();
        }
        return s;
    }();
    return shared;
}

rksv::Amounts euros(std::int64_t normal, std::int64_t reduced = 0)
{
    return {normal * 100, reduced * 100, 0, 0, 0};
}

// The program as a till of `product` runs it, with the test's cards, and the signing service opened on the test's
// database.
void openService(rksv::RKSV& service,
                 const testsupport::TempDir& dir,
                 const testsupport::CardRig& cards,
                 const std::string& product,
                 std::shared_ptr<db::Connection> connection)
{
    auto& p = base::program();
    p.DefaultDir = dir.path();
    p.HostProduct = product;
    p.CompanyNumber = "0001";
    p.connections.signatur = cards.signatur();
    rksv::RKSV::setReaderPause(1ms);
    service.Init(nullptr);
    ASSERT_TRUE(service.accReady()) << service.accMsgFirst();
    service.setConnection(std::move(connection));
}

struct Setup
{
    std::string database;
    testsupport::CardKind card;
};

// Test names read "…/MariaDB_Pkcs11" rather than the bytes of the setup.
void PrintTo(const Setup& setup, std::ostream* out)
{
    *out << setup.database << "_" << testsupport::nameOf(setup.card);
}

class SignAllTest : public ::testing::TestWithParam<Setup>
{
protected:
    void SetUp() override
    {
        if (database() == "MariaDB" || database() == "Galera") {
            const bool cluster = database() == "Galera";
            ASSERT_TRUE((cluster ? galera().startError : mariadb().startError).empty())
                << (cluster ? galera().startError : mariadb().startError);
            connection =
                std::make_shared<db::Connection>(cluster ? galera().connectionString : mariadb().connectionString);
            for (const char* table : {"BONS", "NUMMERNKREISE", "CARDS"}) {
                connection->execute(std::string("DELETE FROM ") + table);
            }
        } else {
            testsupport::createSqliteDatabase(dir.file("kassa.db"));
            connection = std::make_shared<db::Connection>(testsupport::sqliteConnectionString(dir.file("kassa.db")));
        }
        // The QR images go to the system's temporary folder: here the test's own.
        ASSERT_EQ(::setenv("TMPDIR", dir.path().c_str(), 1), 0);
        serial = cards.createCard("Leser 1", PIN, dir.file("ca"));
        ASSERT_FALSE(HasFailure());
        openService(service, dir, cards, "DRAVELIN", connection);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(service.MySernrExists(serial, PIN, "01")) << service.accMsgFirst();
        key = *rksv::parseAesKey(service.accAes256());
    }
    void TearDown() override
    {
        rksv::setTillLockWait(15s);
        ::unsetenv("TMPDIR");
        rksv::RKSV::setReaderPause(200ms);
    }

    const std::string& database() const { return GetParam().database; }
    // The QR image of a till 01 receipt.
    bool imageExists(const std::string& receiptId) const
    {
        std::string error;
        return std::filesystem::exists(rksv::qrImageFile(rksv::qrImageFolder(error), "01", receiptId));
    }

    // One receipt as the till signs and stores it; the clock shows the receipt's day.
    std::vector<rksv::BelegRecord>
    sell(year_month_day date, const rksv::Amounts& amounts, const std::string& type = "", bool expectSuccess = true)
    {
        state.setClock({date, hh_mm_ss<seconds>(10h)});
        std::string message;
        const bool ok = service.MySignAll(type, "01", ++sales, "Bon", date, "10:15:00", amounts, serial, PIN, message);
        EXPECT_EQ(ok, expectSuccess) << base::formatDate(date) << ": " << message;
        return service.accBelege();
    }

    static std::string typesOf(const std::vector<rksv::BelegRecord>& records)
    {
        std::string types;
        for (const auto& record : records) {
            types += (types.empty() ? "" : ",") + (record.type.empty() ? std::string("-") : record.type) + "#"
                     + std::to_string(record.bonnr);
        }
        return types;
    }

    std::vector<std::string> storedJws()
    {
        std::vector<std::string> list;
        db::Statement statement(*connection);
        statement.execute("SELECT RKSV_JWS FROM BONS WHERE KASSA = '01' ORDER BY BONID");
        while (statement.fetch()) {
            list.push_back(statement.get(0).value_or(""));
        }
        return list;
    }

    void setAusgefallen(bool failed) { cards.setFailed("Leser 1", failed); }

    // The DEP of till 01 from `from` on, exported by the program's own JSON export (or the signing component's),
    // checked as a verifier would, and by the program's own DEP check.
    std::vector<std::string> exportedDep(year_month_day from, year_month_day to, bool byComponent = false)
    {
        testsupport::ScriptedDialogs dialogs;
        dialogs.answerSaveAs(dir.file("dep" + std::to_string(++exports)));
        rksv::RKSVExport exporter(connection);
        if (byComponent) {
            exporter.DoDepExpRksv("01", from, to);
        } else {
            exporter.DoDepExpJson("01", from, to);
        }
        rksv::DepCheckOptions options;
        options.key = key;
        const auto checked = rksv::checkDepFile(exporter.accSaved(), options);
        std::string faults;
        for (const auto& fault : checked.faults) {
            faults += "\n" + std::to_string(fault.position) + " " + fault.receiptId + ": " + fault.text;
        }
        EXPECT_TRUE(checked.ok()) << checked.summary() << faults;
        std::ifstream in(exporter.accSaved(), std::ios::binary);
        EXPECT_TRUE(in) << "no DEP saved";
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        return testsupport::expectSoundDep(text, "01", key);
    }
    long storedCount() { return std::stol(*connection->queryRow("SELECT COUNT(*) FROM BONS").at(0)); }
    bool signAt(year_month_day date, const std::string& time, const std::string& type, std::string& message)
    {
        return service.MySignAll(type, "01", ++sales, "", date, time, euros(1), serial, PIN, message);
    }

    testsupport::TempDir dir;
    testsupport::ProgramStateGuard state;
    testsupport::CardRig cards{GetParam().card, dir.path()};
    std::shared_ptr<db::Connection> connection;
    rksv::RKSV service;
    std::string serial;
    rksv::AesKey key{};
    long sales = 0;
    int exports = 0;
};

TEST_P(SignAllTest, MonthsAndAYearBringTheirStatusReceiptsAndTheChainHolds)
{
    const auto first = sell(2025y / November / 28, euros(10));
    EXPECT_EQ(typesOf(first), "A#1,-#2") << "the till's first receipt is preceded by its start receipt";
    EXPECT_EQ(first[0].counter, 0);
    EXPECT_EQ(first[0].amounts, rksv::Amounts{});
    EXPECT_EQ(first[0].number, 0) << "a status receipt carries no number of the caller";
    EXPECT_EQ(first[1].number, 1);
    EXPECT_EQ(first[1].text, "Bon");
    EXPECT_EQ(first[1].counter, 1000);
    EXPECT_GT(first[1].crdid, 0);
    EXPECT_TRUE(imageExists("2025-1")) << "the start receipt's QR image";
    EXPECT_TRUE(imageExists("2025-2"));

    EXPECT_EQ(typesOf(sell(2025y / November / 29, euros(5, 2))), "-#3");
    const auto december = sell(2025y / December / 1, euros(1));
    EXPECT_EQ(typesOf(december), "M#4,-#5");
    EXPECT_EQ(december[0].counter, 1700) << "the month receipt shows the counter of the month's end";
    EXPECT_EQ(december[1].counter, 1800);
    EXPECT_FALSE(imageExists("2025-4")) << "month receipts are not printed";
    EXPECT_EQ(typesOf(sell(2025y / December / 31, euros(2))), "-#6");

    const auto january = sell(2026y / January / 2, euros(3));
    EXPECT_EQ(typesOf(january), "J#1,-#2") << "the first number of a new year is 1, and the year receipt comes first";
    EXPECT_EQ(january[0].counter, 2000);
    EXPECT_EQ(typesOf(sell(2026y / January / 3, euros(4))), "-#3");
    EXPECT_EQ(typesOf(sell(2026y / February / 1, euros(5))), "M#4,-#5");
    const auto closing = sell(2026y / February / 2, {}, "E");
    EXPECT_EQ(typesOf(closing), "E#6") << "an explicit status receipt comes alone";
    EXPECT_EQ(closing[0].counter, 3200);
    EXPECT_TRUE(imageExists("2026-6"));

    const auto list = storedJws();
    ASSERT_EQ(list.size(), 12u);
    testsupport::expectSoundChain(list, "01", key, cards.certificate("Leser 1"));
}

TEST_P(SignAllTest, AFailedDeviceGivesMarkedReceiptsAndThenACollectiveReceipt)
{
    EXPECT_EQ(typesOf(sell(2025y / December / 1, euros(10))), "A#1,-#2");
    setAusgefallen(true);
    const auto failed = sell(2025y / December / 2, euros(1));
    ASSERT_EQ(typesOf(failed), "-#3");
    EXPECT_TRUE(rksv::RKSVMyJwsAusfall(failed[0].jws));
    EXPECT_EQ(failed[0].counter, 1100);
    EXPECT_EQ(typesOf(sell(2025y / December / 3, euros(1))), "-#4")
        << "while the device is out, the collective receipt it would need is signed with the marker and dropped; "
           "its number goes to the receipt";

    const auto year = sell(2026y / January / 2, euros(2));
    EXPECT_EQ(typesOf(year), "-#1") << "a year receipt signed with the marker is dropped";

    std::string message;
    EXPECT_FALSE(service.MySignAll("S", "01", 0, "", 2026y / January / 2, "11:00:00", {}, serial, PIN, message));
    EXPECT_EQ(message, "Statusbeleg nicht erstellt - Sicherheitseinrichtung ausgefallen, bitte Vexa verständigen")
        << "an explicit status receipt that cannot be made must not look made";
    EXPECT_TRUE(service.accBelege().empty());

    setAusgefallen(false);
    const auto back = sell(2026y / January / 3, euros(3));
    ASSERT_EQ(typesOf(back), "S#2,J#3,-#4")
        << "the first receipt after the failure is the collective receipt, then the year receipt that was dropped; "
           "the failed explicit receipt used up no number";
    EXPECT_FALSE(rksv::RKSVMyJwsAusfall(back[0].jws));
    EXPECT_FALSE(rksv::RKSVMyJwsAusfall(back[1].jws));
    EXPECT_EQ(back[0].counter, 1400);
    EXPECT_EQ(back[1].counter, 1400);
    EXPECT_EQ(back[2].counter, 1700);
    EXPECT_EQ(typesOf(sell(2026y / January / 4, euros(1))), "-#5");

    const auto list = storedJws();
    ASSERT_EQ(list.size(), 9u);
    testsupport::expectSoundChain(list, "01", key, cards.certificate("Leser 1"));
}

TEST_P(SignAllTest, AMonthReceiptIsKeptEvenWhenTheDeviceHasFailed)
{
    sell(2025y / November / 30, euros(10));
    setAusgefallen(true);
    const auto december = sell(2025y / December / 1, euros(1));
    ASSERT_EQ(typesOf(december), "M#3,-#4");
    EXPECT_TRUE(rksv::RKSVMyJwsAusfall(december[0].jws));
    setAusgefallen(false);
    EXPECT_EQ(typesOf(sell(2025y / December / 2, euros(1))), "S#5,-#6");
}

TEST_P(SignAllTest, AnExhaustedNumberRangeStopsTheReceipt)
{
    const auto range = [this](long number) {
        connection->execute("UPDATE NUMMERNKREISE SET JAHR = 2026, BONNR = ? WHERE KASSA = '01'",
                            {std::to_string(number)});
    };
    std::string message;
    state.setClock({2026y / March / 1, hh_mm_ss<seconds>(10h)});
    EXPECT_GT(rksv::GetNextBonnr("01", "B", connection), 0) << "the till's number range exists";
    range(999999);
    EXPECT_FALSE(service.MySignAll("", "01", 1, "", 2026y / March / 1, "10:00:00", euros(1), serial, PIN, message));
    EXPECT_EQ(message, "Beleg nicht gespeichert - Bonnr Überlauf") << "the start receipt finds no number";
    EXPECT_TRUE(service.accBelege().empty());

    range(10);
    sell(2026y / March / 1, euros(1));
    range(999999);
    EXPECT_FALSE(service.MySignAll("", "01", 1, "", 2026y / March / 1, "10:30:00", euros(1), serial, PIN, message));
    EXPECT_EQ(message, "Beleg nicht signiert - bitte Vexa verständigen") << "an ordinary receipt finds no number";
    EXPECT_TRUE(service.accBelege().empty());

    state.setClock({2027y / January / 1, hh_mm_ss<seconds>(10h)});
    EXPECT_EQ(rksv::GetNextBonnr("01", "B", connection), 1) << "a new year starts the exhausted range again";
}

TEST_P(SignAllTest, WithoutAComponentReceiptsAreNumberedAndCountedUnsigned)
{
    sell(2026y / May / 4, euros(7));
    base::program().connections.signatur = "Hardware:COM1";
    rksv::RKSV unsigned_(nullptr);
    ASSERT_FALSE(unsigned_.accReady());
    unsigned_.setConnection(connection);
    std::string message;
    ASSERT_TRUE(unsigned_.MySignAll("", "01", 9, "ohne", 2026y / May / 5, "12:00:00", euros(3), serial, PIN, message));
    ASSERT_EQ(unsigned_.accBelege().size(), 1u);
    const auto& record = unsigned_.accBelege()[0];
    EXPECT_EQ(record.type, "");
    EXPECT_EQ(record.bonnr, 3);
    EXPECT_EQ(record.counter, 1000) << "the counter goes on from the last stored receipt";
    EXPECT_EQ(record.jws, "");
    EXPECT_EQ(record.crdid, 0);
    EXPECT_EQ(record.number, 9);
    EXPECT_EQ(record.text, "ohne");
}

// A host product written to the established call: MySignAll, then each returned record stored by itself. The store
// knows the rows the signing step wrote, adds none, and the caller's number and text reach them.
TEST_P(SignAllTest, AHostProductStoringTheReturnedRecordsGetsEachReceiptOnceWithItsValues)
{
    std::string message;
    ASSERT_TRUE(
        service.MySignAll("", "01", 4711, "Kundin Huber", 2026y / May / 4, "10:00:00", euros(7), serial, PIN, message))
        << message;
    auto records = service.accBelege();
    ASSERT_EQ(typesOf(records), "A#1,-#2");
    const auto rows = storedCount();
    rksv::StoreBelege("01", records, connection);
    for (const auto& record : records) {
        rksv::StoreBelege("01", std::vector<rksv::BelegRecord>{record}, connection); // once more, one by one
    }
    EXPECT_EQ(storedCount(), rows) << "no receipt is stored twice";
    for (const auto& record : service.accBelege()) {
        ASSERT_GT(record.bonid, 0) << "the record tells its BONID";
        const auto row = connection->queryRow("SELECT KNDID, PK_NAM, RKSV_JWS FROM BONS WHERE BONID = ?",
                                              {std::to_string(record.bonid)});
        ASSERT_EQ(row.size(), 3u);
        EXPECT_EQ(*row[0], std::to_string(record.number));
        EXPECT_EQ(base::trim(row[1].value_or("")), record.text);
        EXPECT_EQ(*row[2], record.jws);
    }
    EXPECT_EQ(service.accBelege().back().number, 4711);

    // A wrong PIN counts once per call: two calls leave the card usable, as a card's third wrong PIN would not.
    for (int call = 0; call < 2; ++call) {
        EXPECT_FALSE(
            service.MySignAll("", "01", 1, "", 2026y / May / 4, "11:00:00", euros(1), serial, "000000", message));
        EXPECT_EQ(message, "VerifyPin: Pin Code nicht korrekt");
    }
    EXPECT_EQ(storedCount(), rows);
    EXPECT_TRUE(service.MySignAll("", "01", 1, "", 2026y / May / 4, "11:00:00", euros(1), serial, PIN, message))
        << message;

    // Without a component and without a database the call refuses instead of crashing.
    base::program().connections.signatur = "Hardware:COM1";
    rksv::RKSV nothing(nullptr);
    ASSERT_FALSE(nothing.accReady());
    EXPECT_FALSE(nothing.MySignAll("", "01", 1, "", 2026y / May / 4, "12:00:00", euros(1), serial, PIN, message));
    EXPECT_EQ(message, "Beleg nicht gespeichert - keine Verbindung zur Datenbank der Kassa");
}

TEST_P(SignAllTest, AMissingCardIsAskedForAndTheReceiptSignedOnceItIsBack)
{
    sell(2026y / June / 1, euros(1));
    ReaderDialogs dialogs;
    dialogs.onQuestion = [&] { cards.putBack("Leser 1"); };
    dialogs.answer(base::IDYES);
    cards.takeOut("Leser 1");
    const auto records = sell(2026y / June / 2, euros(2));
    EXPECT_EQ(typesOf(records), "-#3");
    // The software unit's reader goes with its card; SoftHSM2 keeps a free slot, a reader without a card.
    const std::string missing = GetParam().card == testsupport::CardKind::Software
                                    ? "GetReadersCount: Kein Reader vorhanden"
                                    : "GetCardInReader: Keine Karte im Reader SoftHSM slot ID 0x";
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].caption, "Reader prüfen");
    EXPECT_TRUE(dialogs.shown()[0].text.starts_with(missing)) << dialogs.shown()[0].text;
    EXPECT_TRUE(dialogs.shown()[0].text.ends_with("\r\nProblem beheben und nochmals überprüfen?"));

    dialogs.onQuestion = nullptr;
    dialogs.answer(base::IDNO);
    cards.takeOut("Leser 1");
    std::string message;
    EXPECT_FALSE(service.MySignAll("", "01", 1, "", 2026y / June / 2, "11:00:00", euros(1), serial, PIN, message));
    EXPECT_TRUE(message.starts_with(missing)) << message;
    EXPECT_TRUE(service.accBelege().empty());
    EXPECT_EQ(dialogs.shown().size(), 2u);
}

TEST_P(SignAllTest, ASignatureThatFailsWithAGoodCardEndsWithoutHanging)
{
    sell(2026y / June / 1, euros(1));
    ReaderDialogs dialogs;
    std::string message;
    EXPECT_FALSE(service.MySignAll("", "01", 1, "", 2026y / June / 2, "25:61:00", euros(1), serial, PIN, message));
    EXPECT_NE(message.find("Ungültiges Belegdatum"), std::string::npos) << message;
    EXPECT_TRUE(dialogs.shown().empty()) << "the card is fine: nothing to ask the user";
}

TEST_P(SignAllTest, TheDepOfARunIsCompleteInOrderAndEveryReceiptSound)
{
    sell(2025y / November / 28, euros(10));
    sell(2025y / December / 1, euros(3, 1));
    setAusgefallen(true);
    sell(2025y / December / 30, euros(2));
    setAusgefallen(false);
    sell(2025y / December / 31, euros(4));
    // A new card takes over in the new year: its receipts form a group of their own.
    const std::string second = cards.createCard("Leser 2", PIN, dir.file("ca"));
    cards.takeOut("Leser 1");
    ASSERT_TRUE(service.MySernrExists(second, PIN, "01")) << service.accMsgFirst();
    serial = second;
    sell(2026y / January / 2, euros(5));
    sell(2026y / January / 3, euros(6));
    sell(2026y / February / 1, euros(7));
    sell(2026y / February / 2, euros(8));

    testsupport::ScriptedDialogs dialogs;
    dialogs.answerSaveAs(dir.file("dep"));
    rksv::RKSVExport exporter(connection);
    exporter.DoDepExpJson("01", 2025y / November / 1, 2026y / January / 31);
    ASSERT_EQ(exporter.accSaved(), dir.file("DEP.JSON"));
    std::ifstream in(exporter.accSaved(), std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto dep = nlohmann::json::parse(text, nullptr, false);
    ASSERT_FALSE(dep.is_discarded()) << text;

    std::vector<std::string> exported;
    std::vector<std::string> certificates;
    for (const auto& group : dep.at("Belege-Gruppe")) {
        EXPECT_EQ(group.at("Zertifizierungsstellen").get<std::vector<std::string>>().size(), 1u);
        for (const auto& receipt : group.at("Belege-kompakt").get<std::vector<std::string>>()) {
            exported.push_back(receipt);
            certificates.push_back(group.at("Signaturzertifikat").get<std::string>());
        }
    }
    EXPECT_EQ(dep.at("Belege-Gruppe").size(), 2u) << "one group per card";
    auto stored = storedJws();
    ASSERT_EQ(stored.size(), 13u);
    stored.resize(11); // past the range: February's month receipt closes it, the receipts after it stay out
    EXPECT_EQ(exported.size(), stored.size());
    EXPECT_EQ(exported, stored) << "every receipt of the range once, in signing order, up to the month receipt";
    testsupport::expectSoundChain(exported, "01", key, certificates);
}

TEST_P(SignAllTest, NewYearNumbersByTheReceiptDateAndReceiptIdsNeverRepeat)
{
    sell(2026y / December / 30, euros(4));
    // The bill of 31.12. is numbered after midnight: its number belongs to the old year, whatever the clock says.
    state.setClock({2027y / January / 1, hh_mm_ss<seconds>(5s)});
    std::string message;
    ASSERT_TRUE(signAt(2026y / December / 31, "23:59:58", "", message)) << message;
    EXPECT_EQ(typesOf(service.accBelege()), "-#3");
    EXPECT_EQ(service.accBelege()[0].receiptId, "2026-3");
    ASSERT_TRUE(signAt(2027y / January / 1, "00:00:07", "", message)) << message;
    EXPECT_EQ(typesOf(service.accBelege()), "J#1,-#2");
    EXPECT_EQ(service.accBelege()[1].receiptId, "2027-2");
    EXPECT_TRUE(imageExists("2026-2") && imageExists("2027-2")) << "QR images of both years side by side";

    // A station whose clock is a few seconds behind: its receipt would lie before the till's last one.
    EXPECT_FALSE(signAt(2026y / December / 31, "23:59:59", "", message));
    EXPECT_NE(message.find("liegt vor dem letzten Beleg der Kassa 01"), std::string::npos) << message;
    EXPECT_FALSE(signAt(2027y / January / 1, "00:00:06", "", message)) << "nor a second before it";
    EXPECT_EQ(storedCount(), 5) << "a refused receipt stores nothing";
    ASSERT_TRUE(signAt(2027y / January / 1, "00:00:07", "", message)) << "the same second is no step back";
    EXPECT_EQ(typesOf(service.accBelege()), "-#3") << "a refused receipt used up no number";

    const auto dep = exportedDep(2026y / December / 1, 2027y / January / 31);
    EXPECT_EQ(dep.size(), 6u);
}

TEST_P(SignAllTest, StartReceiptsAlwaysBeginTheChainAnewAndNeedAWorkingDevice)
{
    std::string message;
    setAusgefallen(true);
    EXPECT_FALSE(signAt(2026y / April / 1, "09:00:00", "", message));
    EXPECT_EQ(message,
              "Startbeleg nicht erstellt - die Sicherheitseinrichtung ist ausgefallen, eine Kassa kann so nicht in "
              "Betrieb gehen, bitte Vexa verständigen");
    EXPECT_EQ(storedCount(), 0);
    setAusgefallen(false);
    EXPECT_EQ(typesOf(sell(2026y / April / 1, euros(10))), "A#1,-#2") << "the refused start cost no number";
    EXPECT_FALSE(signAt(2026y / April / 2, "09:00:00", "A", message)) << "a second start would break the chain";
    EXPECT_EQ(message, "Startbeleg nicht erstellt - die Kassa 01 hat bereits einen Startbeleg");

    const auto closing = sell(2026y / April / 2, {}, "E");
    ASSERT_EQ(typesOf(closing), "E#3");
    EXPECT_EQ(closing[0].counter, 1000);
    const auto again = sell(2026y / April / 3, {}, "A");
    ASSERT_EQ(typesOf(again), "A#4");
    EXPECT_EQ(again[0].counter, 0) << "put into service again, the till counts from 0";
    EXPECT_EQ(typesOf(sell(2026y / April / 3, euros(2))), "-#5");
    sell(2026y / April / 4, {}, "E");
    EXPECT_EQ(typesOf(sell(2026y / April / 5, euros(3))), "A#7,-#8") << "after a closing receipt a sale starts anew";
    // A till put into service again under its id begins a new chain: each period of service is a sound DEP of its own
    // (one DEP over a restart holds a second start receipt, which the check refuses).
    EXPECT_EQ(exportedDep(2026y / April / 1, 2026y / April / 2).size(), 3u);
    EXPECT_EQ(exportedDep(2026y / April / 3, 2026y / April / 4).size(), 3u);
    EXPECT_EQ(exportedDep(2026y / April / 5, 2026y / April / 30).size(), 2u);
}

TEST_P(SignAllTest, ACardChangeWithIntermediateCasVerifiesInBothExports)
{
    // Cards issued by an intermediate CA under a root: the DEP names both issuers, the intermediate first.
    const std::string first = cards.createCard("Leser 3", PIN, dir.file("ca2"), rksv::TestCardIssuer::IntermediateCa);
    const std::string second = cards.createCard("Leser 4", PIN, dir.file("ca2"), rksv::TestCardIssuer::IntermediateCa);
    cards.takeOut("Leser 1");
    const std::vector<std::vector<year_month_day>> days = {{2026y / June / 28, 2026y / June / 29},
                                                           {2026y / June / 30, 2026y / July / 1, 2026y / July / 2}};
    for (std::size_t card = 0; card < days.size(); ++card) {
        serial = card == 0 ? first : second;
        ASSERT_TRUE(service.MySernrExists(serial, PIN, "01")) << service.accMsgFirst();
        for (const auto day : days[card]) {
            sell(day, euros(3));
        }
    }
    const auto json = exportedDep(2026y / June / 1, 2026y / June / 30);
    const auto component = exportedDep(2026y / June / 1, 2026y / June / 30, true);
    EXPECT_EQ(json.size(), 5u)
        << "A, two receipts, the new card's receipt, up to July's month receipt that closes June";
    EXPECT_EQ(component, json) << "both exports give the same receipts in the same order";
    const auto issuers =
        base::String2Array(*connection->queryRow("SELECT CHAIN FROM CARDS WHERE SERNR = ?", {second})[0], ";");
    EXPECT_EQ(issuers.size(), 2u);
}

TEST_P(SignAllTest, AQrImageThatCannotBeWrittenIsReportedTheReceiptStays)
{
    const auto sold = sell(2026y / May / 4, euros(7));
    ASSERT_FALSE(sold.empty());
    // The receipt's image is the BMP alone; its second image is made when asked for.
    EXPECT_TRUE(imageExists(sold.back().receiptId));
    ASSERT_TRUE(service.JwsToImage(sold.back().jws));
    EXPECT_TRUE(service.SaveImageToFile(false, dir.file("beleg.png"), "PNG")) << service.accMsgFirst();
    EXPECT_EQ(testsupport::readBytes(dir.file("beleg.png")).substr(1, 3), "PNG");
    EXPECT_FALSE(service.SaveImageToFile(false, dir.file("beleg.bmp"), "BMP")) << "the second image is no BMP";
    std::string error;
    const auto folder = rksv::qrImageFolder(error);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directory_symlink(dir.file("ca"), folder); // a name someone else prepared
    std::string message;
    EXPECT_TRUE(signAt(2026y / May / 5, "10:00:00", "", message)) << "signed and stored before the image";
    EXPECT_EQ(message, "Ordner der QR-Bilder gehört nicht dem Benutzer oder ist kein Ordner: " + folder.string());
    EXPECT_EQ(storedCount(), 3);
    std::filesystem::remove(folder);
}

TEST_P(SignAllTest, OnlyTheExpectedCardSigns)
{
    sell(2026y / May / 4, euros(7));
    // The expected card is gone; another card in a reader accepts the same PIN.
    static_cast<void>(cards.createCard("Leser 2", PIN, dir.file("ca")));
    cards.takeOut("Leser 1");
    ReaderDialogs dialogs;
    for (const std::string type : {"", "M", "E"}) {
        SCOPED_TRACE("type \"" + type + "\"");
        dialogs.answer(base::IDNO);
        std::string message;
        EXPECT_FALSE(signAt(2026y / May / 5, "10:00:00", type, message));
        // SoftHSM2's free slot, a reader without a card, is reported first.
        EXPECT_EQ(message,
                  GetParam().card == testsupport::CardKind::Software
                      ? "MyChkCard: Seriennummer nicht korrekt"
                      : "GetCardInReader: Keine Karte im Reader SoftHSM slot ID 0x1");
        EXPECT_TRUE(service.accBelege().empty());
    }
    EXPECT_EQ(storedCount(), 2);
}

TEST_P(SignAllTest, AStoredCounterThatIsNoNumberStopsSigning)
{
    sell(2026y / May / 4, euros(7));
    // SQLite keeps any text in a DECIMAL column; MariaDB refuses it, so there only the good case is tried.
    const std::vector<std::string> damaged =
        database() == "SQLite" ? std::vector<std::string>{"abc", "12,50", "", "7.5x"} : std::vector<std::string>{};
    for (const auto& saldo : damaged) {
        connection->execute("UPDATE BONS SET RKSV_SALDO = ? WHERE BONNR = 2", {saldo});
        std::string message;
        EXPECT_FALSE(signAt(2026y / May / 5, "10:00:00", "", message)) << saldo;
        EXPECT_EQ(message,
                  "Beleg nicht signiert - Umsatzzähler des letzten Belegs (Bonnr 2) ist keine Zahl: \"" + saldo
                      + "\", bitte Vexa verständigen");
    }
    connection->execute("UPDATE BONS SET RKSV_SALDO = 7 WHERE BONNR = 2");
    EXPECT_EQ(sell(2026y / May / 5, euros(1)).at(0).counter, 800);
}

TEST_P(SignAllTest, ATillHeldByAnotherStationIsReportedNotWaitedForEver)
{
    sell(2026y / May / 4, euros(7));
    // The wait: on MariaDB the program's own, on SQLite the driver's busy timeout of the connection string.
    rksv::setTillLockWait(300ms);
    if (database() == "SQLite") {
        service.setConnection(std::make_shared<db::Connection>(base::replaceAll(
            testsupport::sqliteConnectionString(dir.file("kassa.db")), "Timeout=10000", "Timeout=300")));
    }
    const auto other = std::make_shared<db::Connection>(
        database() == "MariaDB" ? mariadb().connectionString
                                : testsupport::sqliteConnectionString(dir.file("kassa.db")));
    auto held = std::make_unique<rksv::TillLock>(other, "01", 1s);
    std::string message;
    EXPECT_FALSE(signAt(2026y / May / 5, "10:00:00", "", message));
    EXPECT_EQ(message,
              "Beleg nicht signiert - Kassa 01 wird gerade von einer anderen Station signiert, bitte nochmals "
              "versuchen");
    held.reset(); // the other station ends its step without storing
    EXPECT_TRUE(signAt(2026y / May / 5, "10:00:00", "", message)) << message;
    EXPECT_EQ(typesOf(service.accBelege()), "-#3");
    rksv::setTillLockWait(15s);
}

// Stations of one till signing at the same moment, each a process of its own: every receipt chains to the one
// signed before it, across stations.
// Till ids and card serials are data: a backslash or quote in them neither widens nor breaks the SQL, whether MariaDB
// reads a backslash in a literal as an escape (its default) or not.
TEST_P(SignAllTest, TillIdsAndCardSerialsWithBackslashesAndQuotesAreJustData)
{
    for (const std::string mode : {"", ",NO_BACKSLASH_ESCAPES"}) {
        if (database() == "MariaDB") {
            connection->execute("SET SESSION sql_mode = CONCAT(@@GLOBAL.sql_mode, '" + mode + "')");
        }
        connection->execute("DELETE FROM BONS");
        connection->execute("DELETE FROM NUMMERNKREISE");
        connection->execute("DELETE FROM CARDS WHERE KASSA <> '01'");
        EXPECT_EQ(service.MyGetCrdid("01", "x\\' OR 1=1) #", PIN), 0) << "no card has that serial";
        for (const std::string till : {"K1", "K\\1", "Kasse\\", "\\' OR 1 #"}) {
            SCOPED_TRACE("sql_mode" + mode + ", till " + till);
            ASSERT_TRUE(service.MySernrExists(serial, PIN, till)) << service.accMsgFirst();
            const auto card = connection->queryRow("SELECT CRDID FROM CARDS WHERE KASSA = ?", {till});
            ASSERT_EQ(card.size(), 1u) << "the card is registered for this till";
            EXPECT_EQ(std::to_string(service.MyGetCrdid(till, serial, PIN)), card[0].value_or(""));
            for (const char* expected : {"A#1,-#2", "-#3"}) {
                std::string message;
                EXPECT_TRUE(
                    service.MySignAll("", till, 1, "", 2026y / May / 4, "10:00:00", euros(1), serial, PIN, message))
                    << message;
                EXPECT_EQ(typesOf(service.accBelege()), expected) << "its own last receipt, none of another till";
            }
        }
    }
}

// A failed statement of the step as MariaDB Connector/ODBC reports it, and what the station makes of it: repeat the
// step (a cluster's certification), connect elsewhere (a lost server, a node out of the primary component, and with an
// unknown outcome when it was the commit), wait no longer (the lock), or a failure of the database.
TEST(TillLockErrors, EachFailureIsToldApart)
{
    const std::string driver = "ODBC: Anweisung fehlgeschlagen: ";
    const std::vector<std::tuple<std::string, bool, const char*>> table = {
        {"40001 [ma-3.1.15][10.11.19-MariaDB]Deadlock found when trying to get lock; try restarting transaction",
         false,
         "conflict"},
        {"23000 [ma-3.1.15][10.11.19-MariaDB]Duplicate entry 'B-01' for key 'PRIMARY'", false, "conflict"},
        {"08S01 [ma-3.1.15][10.11.19-MariaDB]WSREP has not yet prepared node for application use",
         false,
         "unreachable"},
        {"HY000 [ma-3.1.15][10.11.19-MariaDB]Write error: Broken pipe (32)", true, "unreachable, commit unknown"},
        {"HY000 [ma-3.1.15]Lost connection to server during query", false, "unreachable"},
        {"HY000 [ma-3.1.15][10.11.19-MariaDB]Lock wait timeout exceeded; try restarting transaction", false, "busy"},
        {"42S02 [ma-3.1.15][10.11.19-MariaDB]Table 'kassa.BONS' doesn't exist", false, "database"},
    };
    for (const auto& [text, duringCommit, expected] : table) {
        std::string told;
        try {
            rksv::rethrowStepError(base::PlatformError(driver + text), duringCommit);
        } catch (const rksv::TillConflict&) {
            told = "conflict";
        } catch (const rksv::TillUnreachable& lost) {
            told = lost.duringCommit() ? "unreachable, commit unknown" : "unreachable";
        } catch (const rksv::TillBusy&) {
            told = "busy";
        } catch (const base::PlatformError&) {
            told = "database";
        }
        EXPECT_EQ(told, expected) << text;
    }
}

class SignAllStationsTest : public SignAllTest
{
};

// On the cluster the stations are spread over the nodes, each with the others to fall back on; in one round the third
// node is killed at the 10th receipt and started again (it rejoins by a state transfer) at the 20th.
TEST_P(SignAllStationsTest, StationsSigningAtOnceKeepOneChain)
{
    const bool cluster = database() == "Galera";
    struct Round
    {
        int stations;
        bool loseNode;
    };
    const auto rounds =
        cluster ? std::vector<Round>{{4, false}, {4, true}} : std::vector<Round>{{2, false}, {4, false}};
    for (const auto& round : rounds) {
        const int stations = round.stations;
        SCOPED_TRACE(std::to_string(stations) + " stations" + (round.loseNode ? ", a node lost and rejoined" : ""));
        connection->execute("DELETE FROM BONS");
        connection->execute("DELETE FROM NUMMERNKREISE");
        constexpr int EACH = 25;
        std::vector<std::unique_ptr<testsupport::Process>> workers;
        for (int s = 0; s < stations; ++s) {
            std::string servers;
            if (cluster) {
                for (int n = 0; n < galera().cluster->size(); ++n) {
                    servers += (n == 0 ? "" : "|") + galera().cluster->connectionString((s + n) % 3, "kassa");
                }
            } else {
                servers = database() == "MariaDB" ? mariadb().connectionString
                                                  : testsupport::sqliteConnectionString(dir.file("kassa.db"));
            }
            workers.push_back(std::make_unique<testsupport::Process>(
                std::vector<std::string>{test_paths::SIGNALL_WORKER, servers, dir.path(), serial, std::to_string(EACH)},
                std::vector<std::string>{"TMPDIR=" + dir.path()}));
        }
        if (round.loseNode) {
            const auto waitStored = [this](long count) {
                for (int i = 0; i < 3000 && storedCount() < count; ++i) {
                    std::this_thread::sleep_for(20ms);
                }
            };
            waitStored(10);
            galera().cluster->kill(2);
            waitStored(20);
            ASSERT_NO_THROW(galera().cluster->restart(2));
        }
        for (auto& worker : workers) {
            ASSERT_EQ(worker->wait(300s), std::optional<int>(0)) << worker->standardError();
        }
        EXPECT_EQ(storedCount(), 1 + stations * EACH) << "one start receipt for the till";
        EXPECT_EQ(exportedDep(2026y / March / 1, 2026y / March / 31).size(), 1u + stations * EACH);
    }
}

std::string setupName(const ::testing::TestParamInfo<Setup>& info)
{
    return info.param.database + "_" + testsupport::nameOf(info.param.card);
}

// The stations share a folder of the software unit; a shared SoftHSM2 token adds nothing the numbering has not seen.
INSTANTIATE_TEST_SUITE_P(Databases,
                         SignAllStationsTest,
                         ::testing::Values(Setup{"SQLite", testsupport::CardKind::Software},
                                           Setup{"MariaDB", testsupport::CardKind::Software},
                                           Setup{"Galera", testsupport::CardKind::Software}),
                         setupName);

INSTANTIATE_TEST_SUITE_P(Databases,
                         SignAllTest,
                         ::testing::Values(Setup{"SQLite", testsupport::CardKind::Software},
                                           Setup{"MariaDB", testsupport::CardKind::Software},
                                           Setup{"SQLite", testsupport::CardKind::Pkcs11},
                                           Setup{"MariaDB", testsupport::CardKind::Pkcs11}),
                         setupName);

// The card checks on one database, on either component.
class CardCheckTest : public ::testing::TestWithParam<testsupport::CardKind>
{
protected:
    void SetUp() override
    {
        testsupport::createSqliteDatabase(dir.file("kassa.db"));
        connection = std::make_shared<db::Connection>(testsupport::sqliteConnectionString(dir.file("kassa.db")));
        other = cards.createCard("Leser 1", "1111", dir.file("ca"));
        serial = cards.createCard("Leser 2", PIN, dir.file("ca"));
        ASSERT_FALSE(HasFailure());
        openService(service, dir, cards, "PLUMOXA", connection);
    }
    void TearDown() override { rksv::RKSV::setReaderPause(200ms); }
    std::string readers() const { return dir.file("Karten"); }
    //! The software unit's card key damaged in two ways: the PIN check names the key, not the PIN.
    void expectDamagedKeyReported();
    long cardRows() { return std::stol(*connection->queryRow("SELECT COUNT(*) FROM CARDS").at(0)); }

    bool software() const { return GetParam() == testsupport::CardKind::Software; }

    testsupport::TempDir dir;
    testsupport::ProgramStateGuard state;
    testsupport::CardRig cards{GetParam(), dir.path()};
    std::shared_ptr<db::Connection> connection;
    rksv::RKSV service;
    std::string serial;
    std::string other;
};

TEST_P(CardCheckTest, TheCardIsFoundInAnyReaderAndItsPinChecked)
{
    EXPECT_TRUE(service.MyChkCard(serial, PIN)) << "the second reader holds it, the first another card";
    EXPECT_EQ(service.accReader(), cards.reader("Leser 2"));
    EXPECT_FALSE(service.MyChkCard(serial, "654321"));
    EXPECT_EQ(service.accMsgFirst(), "VerifyPin: Pin Code nicht korrekt");
    EXPECT_EQ(service.accMsgLast(), "MyChkCard: Seriennummer nicht korrekt");

    if (software()) {
        std::filesystem::create_directories(readers() + "/Leser 0"); // an empty reader first
    }                                                                // SoftHSM2's free slot is an empty reader already
    EXPECT_TRUE(service.MyChkCard(serial, PIN));
    EXPECT_EQ(service.accReader(), cards.reader("Leser 2"));
    EXPECT_EQ(service.accMsgFirst(), "") << "an empty reader beside the card is no failure";
    EXPECT_TRUE(service.MyChkCard(base::toUpper(serial), PIN)) << "the serial is compared without case";

    EXPECT_FALSE(service.MyChkCard("00ff", PIN));
    EXPECT_EQ(service.accMsgLast(), "MyChkCard: Seriennummer nicht korrekt");
}

TEST_P(CardCheckTest, AnUnusableKeyOrALockedCardSaysSoNotWrongPin)
{
    if (software()) {
        expectDamagedKeyReported();
    }
    // The card counts each wrong PIN once: the component never tries again on the user's behalf.
    for (int wrong = 0; wrong < 3; ++wrong) {
        EXPECT_FALSE(service.MyChkCard(serial, "000000"));
        EXPECT_EQ(service.accMsgFirst(), "VerifyPin: Pin Code nicht korrekt");
        EXPECT_EQ(cards.wrongPins("Leser 2"), wrong + 1);
    }
    EXPECT_FALSE(service.MyChkCard(serial, PIN)) << "three wrong PINs lock the card";
    EXPECT_NE(service.accMsgFirst().find(software() ? "ist gesperrt, weil dreimal hintereinander ein falscher PIN"
                                                    : "VerifyPin: PIN gesperrt"),
              std::string::npos)
        << service.accMsgFirst();
    EXPECT_EQ(cards.wrongPins("Leser 2"), 3);
    EXPECT_TRUE(service.MyChkCard(other, "1111")) << "the other card is not locked";
}

void CardCheckTest::expectDamagedKeyReported()
{
    const auto keyFile = std::filesystem::path(readers()) / "Leser 2" / "key.pem";
    const auto goodKey = testsupport::readBytes(keyFile.string());
    const std::string damaged = "VerifyPin: Der Schlüssel der Signaturkarte im Kartenleser \"Leser 2\" fehlt";
    for (const std::string& key :
         {std::string("kaputt"),
          std::string("-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2VwBCIEIA==\n-----END PRIVATE KEY-----\n")}) {
        testsupport::writeBytes(keyFile.string(), key);
        EXPECT_FALSE(service.MyChkCard(serial, PIN));
        EXPECT_EQ(service.accMsgFirst().rfind(damaged, 0), 0u) << service.accMsgFirst();
    }
    testsupport::writeBytes(keyFile.string(), goodKey);
}

TEST_P(CardCheckTest, CardsAreRegisteredPerTillAndAReplacedCardNeverComesBack)
{
    EXPECT_EQ(service.MyGetCrdid("01", serial, PIN), 0);
    EXPECT_EQ(service.accMsgLast(), "MyGetCrdid: Kann Crdid nicht finden");

    EXPECT_TRUE(service.MySernrExists("", PIN, "01")) << "no card named: nothing to check";
    EXPECT_TRUE(service.MySernrExists(serial, PIN, "01"));
    EXPECT_EQ(cardRows(), 1);
    const long firstId = service.MyGetCrdid("01", serial, PIN);
    EXPECT_GT(firstId, 0);
    const auto stored = connection->queryRow("SELECT KASSA, SERNR, BASE64, CHAIN FROM CARDS");
    EXPECT_EQ(*stored[0], "01");
    EXPECT_EQ(*stored[1], serial);
    EXPECT_EQ(*stored[2], service.accBase64());
    EXPECT_FALSE(stored[3]->empty());

    EXPECT_TRUE(service.MySernrExists(serial, PIN, "01")) << "the till's latest card again";
    EXPECT_EQ(cardRows(), 1);
    EXPECT_TRUE(service.MySernrExists(other, "1111", "01")) << "a new card";
    EXPECT_EQ(cardRows(), 2);
    EXPECT_GT(service.MyGetCrdid("01", other, "1111"), firstId);

    EXPECT_FALSE(service.MySernrExists(serial, PIN, "01"));
    EXPECT_EQ(service.accMsgLast(), "MySernrExists: Karte kann nicht wiederverwendet werden");
    EXPECT_EQ(cardRows(), 2);
    EXPECT_TRUE(service.MySernrExists(serial, PIN, "02")) << "another till may use it";
    EXPECT_FALSE(service.MySernrExists(serial, "000000", "03")) << "a wrong PIN registers nothing";
    EXPECT_EQ(cardRows(), 3);
}

// The PIN is presented once per card session: receipts signed one after the other present it no more, whether the card
// sits behind another card, or other stations (other services on the same reader folder) check it meanwhile. Only a
// card locked elsewhere ends the session.
TEST_P(CardCheckTest, APinIsPresentedOncePerCardSession)
{
    ASSERT_EQ(::setenv("TMPDIR", dir.path().c_str(), 1), 0);
    ASSERT_TRUE(service.MySernrExists(serial, PIN, "01")) << service.accMsgFirst();
    rksv::RKSV station; // another station of the installation
    openService(station, dir, cards, "PLUMOXA", connection);
    ASSERT_FALSE(HasFatalFailure());
    long sales = 0;
    const auto sell = [&] {
        std::string message;
        return service.MySignAll("",
                                 "01",
                                 ++sales,
                                 "",
                                 std::chrono::year{2026} / 3 / 2,
                                 "10:00:00",
                                 {100, 0, 0, 0, 0},
                                 serial,
                                 PIN,
                                 message);
    };
    struct Row
    {
        const char* what;
        std::function<void()> meanwhile;
        long presented; //!< PINs the card sees meanwhile
        bool sharedFolder;
    };
    const std::vector<Row> rows{
        {"the card in reader 2 behind another card", [] {}, 0, false},
        {"another station checks the right PIN",
         [&] { EXPECT_TRUE(station.MyChkCard(serial, PIN)) << station.accMsgFirst(); },
         1,
         true},
        {"another station presents a wrong PIN", [&] { EXPECT_FALSE(station.MyChkCard(serial, "000000")); }, 1, true},
    };
    for (const auto& row : rows) {
        if (row.sharedFolder && !software()) {
            continue; // a token's login is the process's: stations of one process share it
        }
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(sell()) << service.accMsgFirst();
        const long before = cards.pinChecks("Leser 2");
        row.meanwhile();
        for (int receipt = 0; receipt < 3; ++receipt) {
            EXPECT_TRUE(sell()) << service.accMsgFirst();
        }
        EXPECT_EQ(cards.pinChecks("Leser 2") - before, row.presented);
    }

    if (software()) {
        // Locked by wrong PINs elsewhere: the session ends, and the locked card is not asked again.
        for (int wrong = cards.wrongPins("Leser 2"); wrong < 3; ++wrong) {
            EXPECT_FALSE(station.MyChkCard(serial, "000000"));
        }
        const long before = cards.pinChecks("Leser 2");
        EXPECT_FALSE(sell());
        EXPECT_NE(service.accMsgFirst().find("ist gesperrt"), std::string::npos) << service.accMsgFirst();
        EXPECT_EQ(cards.pinChecks("Leser 2"), before);
    }
    ::unsetenv("TMPDIR");
}

TEST_P(CardCheckTest, TheReaderQuestionDependsOnTheHostProduct)
{
    testsupport::ScriptedDialogs dialogs;
    EXPECT_TRUE(service.MyChkReader(serial, PIN));
    EXPECT_FALSE(service.MyChkReader(serial, "000000"));
    EXPECT_TRUE(dialogs.shown().empty()) << "PLUMOXA never asks";

    base::program().HostProduct = "ANDERE";
    dialogs.answer(base::IDNO);
    EXPECT_FALSE(service.MyChkReader(serial, "000000"));
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].caption, "Reader prüfen");
    EXPECT_EQ(dialogs.shown()[0].text, "VerifyPin: Pin Code nicht korrekt\r\nProblem beheben und nochmals überprüfen?");
    EXPECT_EQ(dialogs.shown()[0].type, base::MB_YESNO | base::MB_ICONQUESTION);

    dialogs.answer(base::IDYES);
    dialogs.answer(base::IDYES);
    dialogs.answer(0);
    EXPECT_FALSE(service.MyChkReader(serial, "000000")) << "closing the question gives up";
    EXPECT_EQ(dialogs.shown().size(), 4u) << "each \"Ja\" checks again";
}

INSTANTIATE_TEST_SUITE_P(Components,
                         CardCheckTest,
                         ::testing::Values(testsupport::CardKind::Software, testsupport::CardKind::Pkcs11),
                         [](const auto& info) { return testsupport::nameOf(info.param); });

} // namespace
