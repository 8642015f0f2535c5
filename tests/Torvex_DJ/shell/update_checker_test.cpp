// The update check: version comparison and document evaluation as tables,
// and whole checks against a stand-in of the version document on the
// loopback interface (no test call leaves the machine).

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "shell/log.h"
#include "shell/update_checker.h"
#include "support/qt_wait.h"
#include "support/http_stand_in.h"
#include "support/temp_dir.h"

namespace torvex::models {
namespace {

using Kind = UpdateState::Kind;
using torvex::test::HttpStandIn;
using torvex::test::RecordedRequest;
using torvex::test::StandInAnswer;

using torvex::test::spinUntil;

struct NewerCase {
  const char* version;
  const char* than;
  bool newer;
};

TEST(UpdateChecker, IsNewerComparesThreeNumericParts) {
  // Parts compare as numbers, not text: 10 is above 9 although "10" sorts before "9". A part
  // counts by its leading ASCII digits, so "3-beta" reads 3, and "v2" or "a3" reads 0.
  // 9223372036854775807 is the largest signed 64-bit value and is still read exactly; a part too
  // long for that reads 0, which makes 99999999999999999999.0.1 just 0.0.1.
  const std::vector<NewerCase> cases = {
      {"1.2.3-beta", "1.2.3", false},
      {"1.2.3", "1.2.3-beta", false},
      {"1.10", "1.9", true},
      {"1.9", "1.10", false},
      {"2.0", "2.0.0", false},
      {"2.0.0", "2.0", false},
      {"v2.0.1", "0.0.0", true},  // reads as 0.0.1
      {"v2.0.1", "0.0.1", false},
      {"1..2", "1.2", false},  // reads as 1.2
      {"1..3", "1.2", true},
      {"", "0.0.0", false},
      {"0.0.1", "", true},
      {"1.2.3.9", "1.2.3", false},  // only three parts count
      {"1.0.0-rc1", "1.0.0", false},
      {"99999999999999999999.0.1", "0.0.0", true},  // the 20-digit part reads 0
      {"99999999999999999999.0.0", "0.0.1", false},
      {"9223372036854775807.0.0", "9223372036854775806.9.9", true},
      {"\u0661.0.0", "0.0.0", false},  // Arabic-Indic one: numeric, not ASCII
      {"1\u0661.0.0", "0.0.0", false},
      {"3a.0.0", "2.9.9", true},  // the leading digits count
      {"a3.0.0", "0.0.0", false},
      {"---", "0.0.0", false},
  };
  for (const NewerCase& c : cases) {
    EXPECT_EQ(UpdateChecker::isNewer(QString::fromUtf8(c.version), QString::fromUtf8(c.than)), c.newer)
        << c.version << " against " << c.than;
  }
}

// The download and notes are compared only in rows that expect updateAvailable. There, nullopt
// means that no notes may be present, which differs from an empty string.
struct EvaluateCase {
  const char* name;
  std::string document;
  Kind kind;
  const char* download;
  std::optional<QString> notes;
};

// The default fits a readable document that gives nothing to offer. Rows whose document cannot be
// used at all pass unreachable instead.
EvaluateCase notOffered(const char* name, std::string document, Kind kind = Kind::upToDate) {
  return {name, std::move(document), kind, "", std::nullopt};
}

TEST(UpdateChecker, EvaluateOffersOnlyHttpAndHttpsDownloadsOfANewerVersion) {
  const std::vector<EvaluateCase> cases = {
      notOffered("no download", R"({"version":"9.0.0"})"),
      notOffered("empty download", R"({"version":"9.0.0","downloadURL":""})"),
      notOffered("ftp", R"({"version":"9.0.0","downloadURL":"ftp://example.com/a.dmg"})"),
      notOffered("file", R"({"version":"9.0.0","downloadURL":"file:///etc/passwd"})"),
      notOffered("no scheme", R"({"version":"9.0.0","downloadURL":"example.com/a.dmg"})"),
      notOffered("httpx", R"({"version":"9.0.0","downloadURL":"httpx://example.com/a"})"),
      notOffered("http without host", R"({"version":"9.0.0","downloadURL":"http:/a.dmg"})"),
      {"https", R"({"version":"9.0.0","downloadURL":"https://example.com/a.dmg","releaseNotes":"  Faster.\n"})",
       Kind::updateAvailable, "https://example.com/a.dmg", QString("Faster.")},
      {"HTTP in capitals", R"({"version":"9.0.0","downloadURL":"HTTP://example.com/a"})", Kind::updateAvailable,
       "http://example.com/a", std::nullopt},
      {"blank notes", R"({"version":"9.0.0","downloadURL":"https://example.com/","releaseNotes":"  \n \t"})",
       Kind::updateAvailable, "https://example.com/", std::nullopt},
      {"null notes", R"({"version":"9.0.0","downloadURL":"https://example.com/","releaseNotes":null})",
       Kind::updateAvailable, "https://example.com/", std::nullopt},
      notOffered("not newer", R"({"version":"1.0.0-rc1","downloadURL":"https://example.com/"})"),
      notOffered("numeric build", R"({"version":"9.0.0","build":87,"downloadURL":"https://example.com/"})", Kind::unreachable),
      notOffered("no version", R"({"downloadURL":"https://example.com/"})", Kind::unreachable),
      notOffered("numeric version", R"({"version":9})", Kind::unreachable),
      notOffered("not an object", R"(["9.0.0"])", Kind::unreachable),
      notOffered("not JSON", "<html>oops</html>", Kind::unreachable),
      {"other keys ignored", R"({"version":"9.0.0","extra":[1,2],"downloadURL":"https://example.com/"})",
       Kind::updateAvailable, "https://example.com/", std::nullopt},
  };
  for (const EvaluateCase& c : cases) {
    // The running version is 1.0.0 in each row, so "1.0.0-rc1", read as 1.0.0, is equal and not
    // offered.
    const UpdateState s = UpdateChecker::evaluate(c.document, "1.0.0");
    EXPECT_EQ(s.kind, c.kind) << c.name;
    if (c.kind == Kind::updateAvailable) {
      EXPECT_EQ(s.version, "9.0.0") << c.name;
      EXPECT_EQ(s.download.toString(), QString(c.download)) << c.name;
      EXPECT_EQ(s.notes, c.notes) << c.name;
    }
  }
}

TEST(UpdateChecker, AnUnreadableRunningVersionComparesAsZero) {
  EXPECT_EQ(UpdateChecker::evaluate(R"({"version":"0.0.1","downloadURL":"https://e.com/"})", "0.0.0").kind,
            Kind::updateAvailable);
}

TEST(UpdateChecker, TheEndpointIsTheArgumentThenTheEnvironmentThenTheBuiltInAddress) {
  ::setenv(UpdateChecker::kEnvironmentVariable, "http://127.0.0.1:9/v.json", 1);
  // The environment variable is set at this point, so the result shows that the argument wins over
  // it.
  EXPECT_EQ(chooseUpdateEndpoint(QUrl("http://a.test/x.json")).toString(), "http://a.test/x.json");
  EXPECT_EQ(chooseUpdateEndpoint(std::nullopt).toString(), "http://127.0.0.1:9/v.json");
  ::setenv(UpdateChecker::kEnvironmentVariable, "", 1);
  // A variable that is set but empty counts as not set, rather than giving an empty address.
  EXPECT_EQ(chooseUpdateEndpoint(std::nullopt), UpdateChecker::liveEndpoint());
  ::unsetenv(UpdateChecker::kEnvironmentVariable);
  EXPECT_EQ(chooseUpdateEndpoint(std::nullopt), UpdateChecker::liveEndpoint());
  EXPECT_EQ(UpdateChecker::liveEndpoint().scheme(), "https");
  EXPECT_EQ(UpdateChecker::liveEndpoint().path(), "/api/dj-version.json");
  EXPECT_EQ(UpdateChecker::liveEndpoint().host(), UpdateChecker::siteHost());
}

TEST(UpdateAlerts, EachOutcomeHasItsTexts) {
  const auto up = UpdateAlerts::alertFor({Kind::upToDate, {}, {}, std::nullopt}, "1.0.0");
  EXPECT_EQ(up.title, "You're on the latest");
  EXPECT_EQ(up.text, "Torvex DJ 1.0.0 is the newest version.");
  EXPECT_EQ(up.buttons, QStringList{"OK"});

  const auto withNotes =
      UpdateAlerts::alertFor(UpdateState::available("2.0.0", QUrl("https://e.com/"), QString("Faster.")), "1.0.0");
  // The offered version goes in the title and the running one in the text. Notes follow after an
  // empty line; without them the text ends with the first sentence.
  EXPECT_EQ(withNotes.title, "Torvex DJ 2.0.0 is available");
  EXPECT_EQ(withNotes.text, "You have 1.0.0.\n\nFaster.");
  EXPECT_EQ(withNotes.buttons, (QStringList{"Download", "Later"}));
  const auto noNotes =
      UpdateAlerts::alertFor(UpdateState::available("2.0.0", QUrl("https://e.com/"), std::nullopt), "1.0.0");
  EXPECT_EQ(noNotes.text, "You have 1.0.0.");

  const QString host = UpdateChecker::siteHost();
  // idle and checking are not outcomes of a finished check; they share the texts of unreachable.
  for (Kind k : {Kind::unreachable, Kind::idle, Kind::checking}) {
    const auto a = UpdateAlerts::alertFor({k, {}, {}, std::nullopt}, "1.0.0");
    EXPECT_EQ(a.title, "Couldn't reach " + host + " \u2014 try again later");
    EXPECT_EQ(a.text, "The update check needs a connection to " + host + ". Nothing else in the app depends on it.");
    EXPECT_EQ(a.buttons, QStringList{"OK"});
  }
}

// One check against an address; the state it ends in and the log lines.
struct CheckRun {
  UpdateState state;
  // Each entry is the state's name at the moment of logging, a "|", then the line itself.
  std::vector<std::string> log;
  // The state's name at each stateChanged signal, in order, so a skipped or repeated change shows
  // up.
  std::vector<std::string> statesSeen;
  qint64 ms = 0;
};

// Runs a whole check as version 1.0.0. The signal handler and the log sink are in place before
// check() starts, so the first change to checking is recorded too. The sink is shared by the
// process and refers to locals of this function, so runs must not overlap.
CheckRun runCheck(const QUrl& endpoint, std::chrono::milliseconds limit = UpdateChecker::kLimit) {
  CheckRun run;
  UpdateChecker checker(endpoint, [] { return QString("1.0.0"); }, limit);
  QObject::connect(&checker, &UpdateChecker::stateChanged,
                   [&] { run.statesSeen.push_back(checker.state().name().toStdString()); });
  setLogSink([&](const std::string& line) {
    // The log line comes after the state it names.
    run.log.push_back(checker.state().name().toStdString() + "|" + line);
  });
  bool done = false;
  QElapsedTimer timer;
  timer.start();
  checker.check([&] { done = true; });
  // Checked before any event has run: check() must set this state itself and leave the result to
  // the event loop.
  EXPECT_EQ(checker.state().kind, Kind::checking);
  // EXPECT rather than ASSERT, which cannot be used in a function that returns a value. After a
  // timeout the function still goes on and removes the sink.
  EXPECT_TRUE(spinUntil([&] { return done; }, 20000));
  run.ms = timer.elapsed();
  run.state = checker.state();
  // The sink refers to run and checker, so it has to go before they do; a later log line would
  // otherwise write into destroyed objects.
  setLogSink({});
  return run;
}

TEST(UpdateChecker, ANewerVersionFromTheStandInIsAvailableWithOneLogLineAndNoCookie) {
  HttpStandIn server([](const RecordedRequest&) {
    StandInAnswer a;
    a.body = R"({"version":"2.0.0","downloadURL":"https://example.com/torvex.tar.gz","releaseNotes":"New decks"})";
    a.headers = {{"Set-Cookie", "session=1"}};
    return a;
  });
  const QUrl endpoint(QString::fromStdString(server.url() + "/api/dj-version.json"));
  const CheckRun first = runCheck(endpoint);
  EXPECT_EQ(first.state.kind, Kind::updateAvailable);
  EXPECT_EQ(first.state.version, "2.0.0");
  // Exactly two changes: a check may not pass through another state or announce its result twice.
  EXPECT_EQ(first.statesSeen, (std::vector<std::string>{"checking", "updateAvailable"}));
  ASSERT_EQ(first.log.size(), 1u);
  // rfind with position 0 tests whether the line starts with this text. The leading
  // "updateAvailable|" shows that the state was already set when the line was written.
  EXPECT_EQ(first.log[0].rfind("updateAvailable|[Updates] " + endpoint.toString().toStdString() + " \u2192 updateAvailable", 0),
            0u)
      << first.log[0];
  EXPECT_NE(first.log[0].find("2.0.0"), std::string::npos);
  // A second check sends no cookie the first answer set.
  runCheck(endpoint);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // runCheck makes a new checker each time, so the second request would reveal a cookie kept
  // outside the checker that received it.
  for (const RecordedRequest& r : requests) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.path, "/api/dj-version.json");
    EXPECT_EQ(r.header("cookie"), "");
    EXPECT_TRUE(r.body.empty());
  }
}

TEST(UpdateChecker, RefusalsUnreadableAnswersAndAFileRedirectAreUnreachable) {
  struct Case {
    const char* name;
    StandInAnswer answer;
  };
  const auto answer = [](int status, std::string body) {
    StandInAnswer a;
    a.status = status;
    a.body = std::move(body);
    return a;
  };
  // With status 200 this document would be offered, so the 404 and 500 cases show that the status
  // alone makes the answer unreachable.
  const std::string newer = R"({"version":"9.0.0","downloadURL":"https://e.com/"})";
  std::vector<Case> cases;
  cases.push_back({"404", answer(404, newer)});
  cases.push_back({"500", answer(500, newer)});
  cases.push_back({"not JSON", answer(200, "<html>hello</html>")});
  StandInAnswer redirect = answer(302, "");
  // A file address is accepted as the endpoint itself, so what is refused here is being led to one
  // by a server.
  redirect.headers = {{"Location", "file:///etc/hostname"}};
  cases.push_back({"redirect to a file", redirect});
  for (const Case& c : cases) {
    HttpStandIn server([&](const RecordedRequest&) { return c.answer; });
    const CheckRun run = runCheck(QUrl(QString::fromStdString(server.url() + "/v.json")));
    EXPECT_EQ(run.state.kind, Kind::unreachable) << c.name;
    // A failed check logs one line as well, just like a successful one.
    EXPECT_EQ(run.log.size(), 1u) << c.name;
  }
}

TEST(UpdateChecker, ASilentListenerIsUnreachableWithinTheLimit) {
  StandInAnswer silent;
  silent.hang = true;
  HttpStandIn server([&](const RecordedRequest&) { return silent; });
  // The shorter limit replaces the default, so the test need not wait that out.
  const CheckRun run = runCheck(QUrl(QString::fromStdString(server.url() + "/v.json")), std::chrono::milliseconds(1000));
  EXPECT_EQ(run.state.kind, Kind::unreachable);
  // Well above the 1 s limit to allow for a slow machine, yet below the 20 s that runCheck waits,
  // so an ended request can be told from a wait that ran out.
  EXPECT_LT(run.ms, 8000) << "the 1 s limit ends the request";
}

TEST(UpdateChecker, AClosedPortIsUnreachable) {
  torvex::test::ClosedPort closed;
  // No HTTP answer exists to judge here; the failed connection must still call the callback that
  // runCheck waits for.
  const CheckRun run = runCheck(QUrl(QString::fromStdString(closed.url() + "/v.json")));
  EXPECT_EQ(run.state.kind, Kind::unreachable);
}

TEST(UpdateChecker, AFileAddressIsEvaluatedWithoutAStatus) {
  torvex::test::TempDir tmp;
  const auto path = tmp / "dj-version.json";
  // The temporary stream closes at the end of this statement, so the document is complete before
  // the check reads it. A file read has no HTTP status, and a missing one must not count as a
  // refusal.
  std::ofstream(path) << R"({"version":"3.1.0","downloadURL":"https://example.com/3.1"})";
  const CheckRun run = runCheck(QUrl::fromLocalFile(QString::fromStdString(path.string())));
  EXPECT_EQ(run.state.kind, Kind::updateAvailable);
  EXPECT_EQ(run.state.version, "3.1.0");
}

}  // namespace
}  // namespace torvex::models
