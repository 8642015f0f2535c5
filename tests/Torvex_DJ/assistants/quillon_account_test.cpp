// The gateway account section's model over a scripted core on time the test
// moves: the status summary, the sign-in's waits and ends, cancel (also of a
// start still in flight), sign-out, and which pages may open.

#include <gtest/gtest.h>

#include <deque>

#include "assistants/quillon_account.h"
#include "bindings/core_call.h"
#include "gateway_config/gateway_config.h"
#include "Torvex_DJ/support/scripted_time.h"

namespace torvex::models {
namespace {

namespace b = torvex::bindings;
using test::ScriptedTime;
using test::settle;
using Phase = QuillonAccountModel::Phase;

// Drives QuillonAccountModel through a core whose answers are plain fields, on a clock that the
// tests advance by hand. AccountFixture joins the two with a worker that runs jobs at once or
// holds them back, and it counts opened pages, copilot refreshes and account changes. A test sets
// the core's answers, calls the model, settles so that results reach it, and then advances the
// time to let polls happen. Page addresses use the host cut out of the build's API base, since
// pages on other hosts are refused.
std::string apiHost() {
  std::string_view base = gateway_config::kApiBase;
  base.remove_prefix(base.find("://") + 3);
  return std::string(base.substr(0, base.find('/')));
}

// The functions handed out by core() capture this object by pointer, so it must stay in place and
// outlive the model that uses them.
struct ScriptedAccountCore {
  std::string status = R"({"signed_in": false})";
  std::string start;
  std::deque<std::string> polls;
  std::vector<double> pollTimes;
  std::vector<std::uint64_t> cancelled;
  int signouts = 0;
  bool holdStart = false;
  std::function<void()> heldStart;
  // Must be set before the first poll, which reads the current time through it; the fixture's
  // constructor does so before it builds the model.
  ScriptedTime* time = nullptr;

  // The functions read the fields when they are called, not when core() runs, so a test can change
  // an answer after the model has been built.
  AccountCore core() {
    AccountCore c;
    c.status = [this] { return status; };
    c.signinStart = [this] { return start; };
    // Notes the time of the poll before answering, whatever the handle. Once the scripted answers
    // run out it keeps saying pending, so a flow goes on polling until the model itself stops it.
    c.signinPoll = [this](std::uint64_t) {
      pollTimes.push_back(time->now);
      if (polls.empty()) return std::string(R"({"state": "pending"})");
      std::string answer = polls.front();
      polls.pop_front();
      return answer;
    };
    c.signinCancel = [this](std::uint64_t h) { cancelled.push_back(h); };
    // Counts the call and then throws, so each sign-out in these tests also takes the path where
    // the core fails.
    c.signout = [this] {
      ++signouts;
      throw b::FfiError(b::FfiErrorCase::StateUnavailable, "offline");
    };
    return c;
  }
};

// The model is declared last and so destroyed first, while the core, the time and the counters
// that its callbacks point to still exist.
struct AccountFixture {
  ScriptedTime time;
  ScriptedAccountCore core;
  std::vector<QUrl> opened;
  int copilotRefreshes = 0;
  int accountChanges = 0;
  // Jobs held back until the test releases them (a start still in flight).
  std::deque<std::function<void()>> held;
  // Read for each job as it arrives. While it is true the job is queued without running, so the
  // core has not been called yet.
  bool hold = false;
  std::unique_ptr<QuillonAccountModel> model;

  AccountFixture() {
    core.time = &time;
    Worker worker = [this](std::function<void()> job) {
      if (hold) {
        held.push_back(std::move(job));
      } else {
        job();
      }
    };
    model = std::make_unique<QuillonAccountModel>(
        core.core(), worker, time.later(), [this](const QUrl& u) { opened.push_back(u); },
        [this] { ++copilotRefreshes; });
    QObject::connect(model.get(), &QuillonAccountModel::accountChanged, [this] { ++accountChanges; });
  }
  // The answer has to be in place before the refresh, because the worker normally runs the status
  // call at once.
  void status(const std::string& answer) {
    core.status = answer;
    model->refreshStatus();
    settle();
  }
  // Returns the model's text after the start: the user code when the answer was accepted,
  // otherwise the failure message. No time passes, so no poll has happened yet.
  std::string start(const std::string& answer) {
    core.start = answer;
    model->startSignIn();
    settle();
    return model->text();
  }
};

TEST(QuillonAccount, TheStatusGivesTheSummaryTheStaleKeyOrSignedOut) {
  const struct {
    const char* answer;
    Phase phase;
    const char* text;
  } cases[] = {
      {R"({"signed_in": true, "credits_remaining": 3})", Phase::signedIn, "Signed in \u2014 $3.00 credits"},
      {R"({"signed_in": true, "email": "dj@example.com", "credits_remaining": 12.5})", Phase::signedIn,
       "Signed in as dj@example.com \u2014 $12.50 credits"},
      {R"({"signed_in": true, "email": "dj@example.com", "credits_error": "timeout"})", Phase::signedIn,
       "Signed in as dj@example.com \u2014 credits unavailable (offline?)"},
      {R"({"signed_in": true, "credits_error": null})", Phase::signedIn,
       "Signed in \u2014 credits unavailable (offline?)"},
      {R"({"signed_in": true, "credits_remaining": "lots"})", Phase::signedIn, "Signed in"},
      {R"({"signed_in": false, "stale_key": true})", Phase::failed,
       "Your key was revoked or expired \u2014 sign in again."},
      {R"({"signed_in": "yes"})", Phase::signedOut, ""},
      {"[1, 2]", Phase::signedOut, ""},
      {"not json", Phase::signedOut, ""},
  };
  for (const auto& c : cases) {
    AccountFixture f;
    EXPECT_EQ(f.model->phase(), Phase::unknown);
    f.status(c.answer);
    EXPECT_EQ(f.model->phase(), c.phase) << c.answer;
    EXPECT_EQ(f.model->text(), c.text) << c.answer;
    // Reading the status is not an account change, even when it finds a signed-in account.
    EXPECT_EQ(f.accountChanges, 0);
  }
}

// A missing or non-numeric interval gives five seconds, and a number below one is raised to one,
// so 0.5 waits 1.0 while 2.5 stays as it is.
TEST(QuillonAccount, ThePollsWaitTheIntervalAtLeastOneSecondAndFiveMoreAfterEachSlowDown) {
  const struct {
    const char* interval;
    double wait;
  } cases[] = {{"", 5.0}, {R"(, "interval": 0)", 1.0}, {R"(, "interval": 0.5)", 1.0}, {R"(, "interval": 1)", 1.0},
               {R"(, "interval": 2.5)", 2.5}, {R"(, "interval": "soon")", 5.0}};
  for (const auto& c : cases) {
    AccountFixture f;
    f.start(std::string(R"({"handle": 4, "user_code": "WDJB-MJHT")") + c.interval + "}");
    ASSERT_EQ(f.model->phase(), Phase::waiting) << c.interval;
    const double t0 = f.time.now;
    // The extra hundredth makes sure the second poll is due despite rounding, yet stays far short
    // of a third one.
    f.time.advance(c.wait * 2 + 0.01);
    ASSERT_EQ(f.core.pollTimes.size(), 2u) << c.interval;
    EXPECT_NEAR(f.core.pollTimes[0] - t0, c.wait, 1e-6) << c.interval;
    EXPECT_NEAR(f.core.pollTimes[1] - t0, 2 * c.wait, 1e-6) << c.interval;
  }

  AccountFixture f;
  // Each slow_down adds five seconds that last for the rest of the flow. The first poll comes at
  // 5, the wait then grows to 10 and gives 15, then to 15 and gives 30; the later answers without
  // a slow-down keep 15, giving 45 and 60.
  f.core.polls = {R"({"state": "pending", "slow_down": true})", R"({"state": "pending", "slow_down": true})",
                  R"({"state": "pending", "slow_down": false})", R"({"state": "pending"})"};
  f.start(R"({"handle": 4, "user_code": "WDJB-MJHT", "interval": 5})");
  const double t0 = f.time.now;
  f.time.advance(60);
  ASSERT_GE(f.core.pollTimes.size(), 5u);
  const double expected[] = {5, 15, 30, 45, 60};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_NEAR(f.core.pollTimes[i] - t0, expected[i], 1e-6) << i;
}

TEST(QuillonAccount, ASignInShowsTheCodeOpensThePageAndEndsSignedIn) {
  AccountFixture f;
  const std::string page = "https://" + apiHost() + "/device?code=WDJB";
  // The start answer below has no interval, so the polls fall at 5 and 10 seconds and the advance
  // by 10 just reaches the second. The interval in the final answer plays no part, as the flow is
  // over.
  f.core.polls = {R"({"state": "pending"})", R"({"state": "signed_in", "email": "dj@example.com", "interval": 9})"};
  // Both addresses are given: the complete one wins, and the plain one on a foreign host is not
  // opened.
  EXPECT_EQ(f.start(R"({"handle": 9, "user_code": "WDJB-MJHT", "verification_uri": "https://elsewhere.example/x",
                       "verification_uri_complete": ")" + page + "\"}"),
            "WDJB-MJHT");
  ASSERT_EQ(f.opened.size(), 1u);
  EXPECT_EQ(f.opened[0].toString().toStdString(), page);
  EXPECT_EQ(f.model->flowHandle(), 9u);
  f.time.advance(10);
  EXPECT_EQ(f.model->phase(), Phase::signedIn);
  // The final poll answer carries no credits, so the text ends after the address.
  EXPECT_EQ(f.model->text(), "Signed in as dj@example.com");
  EXPECT_FALSE(f.model->flowHandle().has_value());
  EXPECT_EQ(f.copilotRefreshes, 1);
  EXPECT_EQ(f.accountChanges, 1);
  EXPECT_EQ(f.core.pollTimes.size(), 2u);
  // No further poll may be left on the timer once the flow has ended.
  EXPECT_EQ(f.time.pending(), 0u);
}

// A state the model does not know and an answer with no state at all get different texts, so the
// status field in the fourth case is not taken for a state.
TEST(QuillonAccount, EveryOtherEndOfASignInIsAFailureWithItsText) {
  const struct {
    const char* poll;
    const char* text;
  } cases[] = {
      {R"({"state": "denied"})", "Sign-in was declined in the browser."},
      {R"({"state": "expired"})", "The sign-in code expired \u2014 try again."},
      {R"({"state": "authorized"})", "Unknown sign-in state."},
      {R"({"status": "pending"})", "Unexpected poll response."},
      {"<html>", "Unexpected poll response."},
  };
  for (const auto& c : cases) {
    AccountFixture f;
    f.core.polls = {c.poll};
    f.start(R"({"handle": 1, "user_code": "AAAA-BBBB", "interval": 1})");
    // Five seconds at an interval of one would fit five polls; the single recorded poll shows that
    // the failure ended the flow.
    f.time.advance(5);
    EXPECT_EQ(f.model->phase(), Phase::failed) << c.poll;
    EXPECT_EQ(f.model->text(), c.text) << c.poll;
    EXPECT_EQ(f.core.pollTimes.size(), 1u) << c.poll;
    EXPECT_EQ(f.accountChanges, 0);
  }
}

// The handle must be a JSON number that fits an unsigned 64-bit value: -1 lies below the range,
// 1e300 far above it, and "3" is text. An answer that is not an object fails the same way.
TEST(QuillonAccount, AStartAnswerWithoutHandleOrCodeIsUnexpectedAndNeverPolls) {
  for (const char* answer : {R"({"user_code": "AAAA"})", R"({"handle": 3})", R"({"handle": -1, "user_code": "A"})",
                             R"({"handle": 1e300, "user_code": "A"})", R"({"handle": "3", "user_code": "A"})", "[]"}) {
    AccountFixture f;
    EXPECT_EQ(f.start(answer), "Unexpected sign-in response.") << answer;
    EXPECT_EQ(f.model->phase(), Phase::failed);
    // Thirty seconds is six times the default wait, so a poll scheduled by mistake would show up
    // here.
    f.time.advance(30);
    EXPECT_TRUE(f.core.pollTimes.empty()) << answer;
  }
  AccountFixture f;
  f.core.start = "";
  AccountCore failing = f.core.core();
  // The scripted start can only return text, so the copied core gets a start that throws. The
  // model is then built by hand, with the fixture lending its time.
  failing.signinStart = []() -> std::string {
    throw b::FfiError(b::FfiErrorCase::StateUnavailable, "gateway unreachable");
  };
  QuillonAccountModel model(failing, ScriptedTime::atOnce(), f.time.later(), [](const QUrl&) {}, [] {});
  model.startSignIn();
  settle();
  // A thrown core error is shown as its case name with the message inside, not as the
  // unexpected-response text.
  EXPECT_EQ(model.text(), "StateUnavailable(message: \"gateway unreachable\")");
}

// A refused page does not fail the sign-in, since the user can still type the code by hand. Asking
// for the page explicitly goes through the same check and opens nothing either.
TEST(QuillonAccount, APageThatIsNotTheGatewaysOrIsMissingOpensNothingButTheCodeShows) {
  for (const char* page : {R"(, "verification_uri": "https://evil.example/device")",
                           R"(, "verification_uri_complete": "http://GATEWAY/device")",
                           R"(, "verification_uri_complete": "file:///etc/passwd")", ""}) {
    AccountFixture f;
    EXPECT_EQ(f.start(std::string(R"({"handle": 2, "user_code": "CODE-1234")") + page + "}"), "CODE-1234") << page;
    EXPECT_TRUE(f.opened.empty()) << page;
    f.model->openVerificationUrl();
    EXPECT_TRUE(f.opened.empty()) << page;
  }
  // The same host passes over https, but not over plain http and not with another port.
  EXPECT_TRUE(QuillonAccountModel::mayOpen(QUrl(QString::fromStdString("https://" + apiHost() + "/activate"))));
  EXPECT_FALSE(QuillonAccountModel::mayOpen(QUrl(QString::fromStdString("http://" + apiHost() + "/activate"))));
  EXPECT_FALSE(QuillonAccountModel::mayOpen(QUrl(QString::fromStdString("https://" + apiHost() + ":8443/activate"))));
}

TEST(QuillonAccount, CancelDropsTheHandleOnceAndALaterSignInGetsANewOne) {
  AccountFixture f;
  f.start(R"({"handle": 11, "user_code": "AAAA", "interval": 5})");
  // With an interval of 5 one poll has happened at this point and the next is due at 10, so the
  // count of one further down shows that cancel stopped the timer.
  f.time.advance(6);
  f.model->cancelSignIn();
  settle();
  EXPECT_EQ(f.model->phase(), Phase::signedOut);
  EXPECT_EQ(f.core.cancelled, std::vector<std::uint64_t>{11});
  f.time.advance(60);
  EXPECT_EQ(f.core.pollTimes.size(), 1u);
  // The handle is already gone, so a second cancel has nothing to pass to the core.
  f.model->cancelSignIn();
  settle();
  EXPECT_EQ(f.core.cancelled.size(), 1u);

  f.start(R"({"handle": 12, "user_code": "BBBB", "interval": 5})");
  EXPECT_EQ(f.model->flowHandle(), 12u);
  f.model->cancelSignIn();
  settle();
  EXPECT_EQ(f.core.cancelled, (std::vector<std::uint64_t>{11, 12}));
}

// Covers a cancel that overtakes its own start. The core learns of the flow only when the held job
// runs, so at the time of the cancel there is no handle to give up. When handle 21 arrives late
// the model has to cancel it in the core, or the flow would stay open there with nobody polling
// it.
TEST(QuillonAccount, AStartAnswerAfterCancelIsCancelledInTheCoreAndChangesNothing) {
  AccountFixture f;
  // Moves the model out of its unknown phase, so the phases below start from a known signed-out
  // state.
  f.status(R"({"signed_in": false})");
  f.hold = true;
  f.core.start = R"({"handle": 21, "user_code": "LATE-CODE", "verification_uri": "https://)" + apiHost() + "/d\"}";
  f.model->startSignIn();
  // The starting phase is set before the worker gets to run the job, so it shows while the core
  // has not answered.
  EXPECT_EQ(f.model->phase(), Phase::starting);
  f.model->cancelSignIn();
  EXPECT_EQ(f.model->phase(), Phase::signedOut);
  // Holding ends before the queue is emptied, so that the cancel caused by the late answer runs at
  // once instead of being queued.
  f.hold = false;
  while (!f.held.empty()) {
    // The job is taken out of the queue before it runs, so the queue is consistent if running it
    // leads to further jobs.
    auto job = std::move(f.held.front());
    f.held.pop_front();
    job();
  }
  settle();
  EXPECT_EQ(f.model->phase(), Phase::signedOut);
  EXPECT_TRUE(f.opened.empty());
  EXPECT_FALSE(f.model->flowHandle().has_value());
  EXPECT_EQ(f.core.cancelled, std::vector<std::uint64_t>{21});
  f.time.advance(60);
  EXPECT_TRUE(f.core.pollTimes.empty());
}

// Going away is not a cancel: the polls stop, but the core keeps its handle and the code stays on
// show until a status answer replaces it.
TEST(QuillonAccount, GoingAwayStopsThePollsAndTheNextStatusReplacesTheCode) {
  AccountFixture f;
  f.start(R"({"handle": 5, "user_code": "AAAA", "interval": 1})");
  f.model->disappear();
  f.time.advance(30);
  EXPECT_TRUE(f.core.pollTimes.empty());
  EXPECT_TRUE(f.core.cancelled.empty());
  EXPECT_EQ(f.model->phase(), Phase::waiting);
  f.status(R"({"signed_in": false})");
  EXPECT_EQ(f.model->phase(), Phase::signedOut);
}

TEST(QuillonAccount, SignOutIgnoresItsErrorTellsTheHostAndRereadsTheStatus) {
  AccountFixture f;
  f.status(R"({"signed_in": true, "credits_remaining": 1})");
  // Changed before the sign-out, so the signed-out phase at the end can only come from a fresh
  // status read.
  f.core.status = R"({"signed_in": false})";
  f.model->signOut();
  settle();
  EXPECT_EQ(f.core.signouts, 1);
  // The core's sign-out throws here, yet the host is still told once through each of its two
  // channels.
  EXPECT_EQ(f.copilotRefreshes, 1);
  EXPECT_EQ(f.accountChanges, 1);
  EXPECT_EQ(f.model->phase(), Phase::signedOut);
}

}  // namespace
}  // namespace torvex::models
