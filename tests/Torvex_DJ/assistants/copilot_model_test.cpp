// The copilot model over a scripted core with a manual worker: the send
// rules, each event applied once by its sequence number, streamed text in
// one bubble until a tool row, tool rows matched by turn and call id, the
// turn's end, and a late poll of an older turn.

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <memory>
#include <string>
#include <vector>

#include "assistants/copilot_model.h"
#include "assistants/testing/scripted_assistant_cores.h"

namespace torvex::models {
namespace {

// Drives the model by hand: `sendText` queues a send, `runPending` lets the scripted core answer,
// and `pollTick` stands in for the poll timer. Tests then read the chat through `texts` and `row`,
// and can look at the model between any two of these steps.
class CopilotModelTest : public ::testing::Test {
 protected:
  // A poll answer of the turn with the state and events (JSON array text).
  static std::string turn(std::uint64_t id, const char* state, const std::string& events) {
    // `events` is pasted in unquoted and must itself be valid JSON, normally an array.
    return R"({"turn_id": )" + std::to_string(id) + R"(, "state": ")" + state + R"(", "events": )" + events + "}";
  }
  // Sends `text`, lets the core accept it and polls once.
  void sendAndPoll(const QString& text) {
    // The order matters: the first `runPending` delivers the turn id from the send, which the poll
    // then asks for, and the second delivers the poll's answer.
    model.sendText(text);
    model.worker().runPending();
    model.pollTick();
    model.worker().runPending();
  }
  // Flattens the chat into one list in order: a message gives its text, a tool row its tool name
  // in brackets. One comparison can then check the content, the order and the splits between
  // bubbles.
  std::vector<QString> texts() const {
    std::vector<QString> out;
    for (const auto& e : model.entries().entries()) {
      if (const auto* m = std::get_if<CopilotChatMessage>(&e.value)) out.push_back(m->text);
      else out.push_back("[" + std::get<CopilotToolRow>(e.value).tool + "]");
    }
    return out;
  }
  // `i` counts all chat entries, messages included, so after one send the user's message is 0 and
  // a tool row can be 1 at the earliest. `std::get` throws if the entry is not a tool row.
  const CopilotToolRow& row(std::size_t i) const { return std::get<CopilotToolRow>(model.entries().entries()[i].value); }

  // Declared before `model`, which is built from it. Tests keep using this pointer to change
  // answers and read the recorded calls while the model runs.
  std::shared_ptr<ScriptedCopilotCore> core = std::make_shared<ScriptedCopilotCore>();
  CopilotModel model{core, CoreWorker::Mode::manual};
};

// The blank draft is refused without being cleared. The good one is trimmed to "hello" and cleared
// as soon as it is sent. "second" and "third" are then tried before the core has answered, so the
// model must already count as running at that point. No tick is made, so the recorded calls hold
// no poll.
TEST_F(CopilotModelTest, ABlankDraftOrARunningTurnSendsNothingAndKeepsTheDraft) {
  model.setDraft(" \n\t ");
  model.send();
  EXPECT_EQ(model.draft(), " \n\t ");
  model.setDraft("  hello\n");
  core->setAnswer("poll", turn(1, "running", "[]"));
  model.send();
  EXPECT_EQ(model.draft(), "");
  model.setDraft("second");
  model.send();
  model.sendText("third");
  model.worker().runPending();
  EXPECT_EQ(model.draft(), "second");
  EXPECT_EQ(core->calls(), (std::vector<std::string>{"send hello"}));
  EXPECT_EQ(texts(), (std::vector<QString>{"hello"}));
  EXPECT_TRUE(model.running());
  EXPECT_EQ(model.currentTurn(), 1u);
}

// The message enters the chat and the model counts as running before the core has replied. The
// refusal undoes the running state but leaves the message in place, with the core's error as the
// status line.
TEST_F(CopilotModelTest, ARefusedSendKeepsTheMessageAndShowsTheError) {
  core->setFailure("send", "a copilot turn is already running");
  model.sendText("hi");
  EXPECT_TRUE(model.running());  // handed to the core
  model.worker().runPending();
  EXPECT_FALSE(model.running());
  EXPECT_FALSE(model.polling());
  EXPECT_EQ(model.statusText(), QString("StateUnavailable(message: \"a copilot turn is already running\")"));
  EXPECT_EQ(texts(), (std::vector<QString>{"hi"}));
}

TEST_F(CopilotModelTest, EventsApplyOnceAndASeqJumpSkipsTheSmallerOnes) {
  core->setAnswer("send", "3");
  // "sequence" gives one answer per poll. The first applies seq 0 and 5 and skips the event
  // without a number, leaving 5 as the highest seen. In the second, 0 and 5 are repeats and 2 is
  // below 5, so only 6 is applied, and the bubble reads "abc".
  core->setAnswer("poll", R"({"sequence": [)" +
                              turn(3, "running", R"([{"seq": 0, "type": "text_delta", "text": "a"},
                                                     {"type": "text_delta", "text": "no seq"},
                                                     {"seq": 5, "type": "text_delta", "text": "b"}])") +
                              "," +
                              turn(3, "running", R"([{"seq": 0, "type": "text_delta", "text": "a"},
                                                     {"seq": 5, "type": "text_delta", "text": "b"},
                                                     {"seq": 2, "type": "text_delta", "text": "late"},
                                                     {"seq": 6, "type": "text_delta", "text": "c"}])") +
                              "]}");
  sendAndPoll("go");
  model.pollTick();
  model.worker().runPending();
  EXPECT_EQ(texts(), (std::vector<QString>{"go", "abc"}));
}

// The chat becomes the question at 0, the joined text at 1, the tool row at 2 and a new bubble at
// 3. The empty delta at seq 0 would otherwise have left an empty bubble in front of "Let me
// check.".
TEST_F(CopilotModelTest, DeltasMergeUntilAToolRowSplitsThemAndAnEmptyDeltaMakesNoBubble) {
  core->setAnswer("send", "7");
  core->setAnswer("poll", turn(7, "done", R"([{"seq": 0, "type": "text_delta", "text": ""},
      {"seq": 1, "type": "text_delta", "text": "Let me "}, {"seq": 2, "type": "text_delta", "text": "check."},
      {"seq": 3, "type": "tool_call_started", "call_id": "c1", "tool": "deck_status", "tier": "read", "args_summary": "{}"},
      {"seq": 4, "type": "tool_call_finished", "call_id": "c1", "ok": true, "result_summary": ""},
      {"seq": 5, "type": "text_delta", "text": "Done."}])"));
  sendAndPoll("status?");
  EXPECT_EQ(texts(), (std::vector<QString>{"status?", "Let me check.", "[deck_status]", "Done."}));
  // The row's id is the turn id and the call id joined by a dash, which keeps equal call ids of
  // different turns apart.
  EXPECT_EQ(row(2).id, "7-c1");
  EXPECT_EQ(row(2).ok, true);
  EXPECT_EQ(row(2).resultSummary, QString(""));  // empty, not absent
  EXPECT_EQ(model.actionLog().count(), 1);
  EXPECT_FALSE(model.running());
  EXPECT_FALSE(model.statusText().has_value());  // "done" leaves the status alone
}

// Call id x is used twice in turn 1 and once more in turn 2. The finish in turn 1 goes to the
// newest x, row b, and the one in turn 2 to row c. A finish with an unknown call id, or with none,
// changes no row.
TEST_F(CopilotModelTest, ToolRowsMatchOnlyTheirOwnTurnsNewestCall) {
  core->setAnswer("send", R"({"sequence": ["1", "2"]})");
  core->setAnswer("poll", R"({"sequence": [)" +
                              turn(1, "done", R"([{"seq": 0, "type": "tool_call_started", "call_id": "x", "tool": "a"},
                                   {"seq": 1, "type": "tool_call_started", "call_id": "x", "tool": "b"},
                                   {"seq": 2, "type": "tool_call_started", "tool": "nameless"},
                                   {"seq": 3, "type": "tool_call_finished", "call_id": "x", "ok": false, "result_summary": "boom"},
                                   {"seq": 4, "type": "tool_call_finished", "call_id": "nobody", "ok": true},
                                   {"seq": 5, "type": "tool_call_finished", "ok": true}])") +
                              "," +
                              turn(2, "done", R"([{"seq": 0, "type": "tool_call_started", "call_id": "x", "tool": "c"},
                                   {"seq": 1, "type": "tool_call_finished", "call_id": "x", "ok": true, "result_summary": "fine"}])") +
                              "]}");
  sendAndPoll("one");
  sendAndPoll("two");
  ASSERT_EQ(texts(), (std::vector<QString>{"one", "[a]", "[b]", "[nameless]", "two", "[c]"}));
  EXPECT_FALSE(row(1).ok.has_value());  // the older call of a repeated id stays running
  EXPECT_EQ(row(2).ok, false);
  EXPECT_EQ(row(2).resultSummary, QString("boom"));
  EXPECT_FALSE(row(3).ok.has_value());  // no call id: nothing can finish it
  // A call that came without an id still gets a row id that starts with its turn number.
  EXPECT_TRUE(row(3).id.startsWith("1-"));
  EXPECT_EQ(row(5).id, "2-x");
  EXPECT_EQ(row(5).ok, true);
  // The started events here carry no tier, which reads as "unknown".
  EXPECT_EQ(row(1).tier, "unknown");
  const auto& log = model.actionLog().entries();
  // The log holds only the tool rows of both turns, so its indexes differ from the chat's: a, b,
  // nameless and c are 0 to 3. The finished state has to reach the log's rows as well as the
  // chat's.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(std::get<CopilotToolRow>(log[1].value).ok, false);
  EXPECT_EQ(std::get<CopilotToolRow>(log[3].value).ok, true);
}

// A cancelled or failed turn sets a status line, with a fixed text if the error has no message. A
// missing state ends the turn quietly, as "done" does, and "events" that is not an array is
// ignored. An answer that is not a JSON object counts as a lost turn.
TEST_F(CopilotModelTest, TheTurnsEndSetsTheStatusLine) {
  const struct {
    std::string answer;
    std::optional<QString> status;
  } cases[] = {
      {turn(1, "cancelled", R"([{"seq": 0, "type": "text_delta", "text": "half"}])"), QString("Stopped.")},
      {turn(1, "failed", R"([{"seq": 0, "type": "turn_error", "message": "HTTP 502"}])"), QString("HTTP 502")},
      {turn(1, "failed", R"([{"seq": 0, "type": "turn_error"}])"), QString("Copilot turn failed.")},
      {R"({"turn_id": 1, "events": []})", std::nullopt},
      {R"({"turn_id": 1, "state": "done", "events": "none"})", std::nullopt},
      {"not json", QString("Copilot turn went missing.")},
      {"[]", QString("Copilot turn went missing.")},
  };
  for (const auto& c : cases) {
    // Each case has its own core and model, so that no status or turn is carried over from the
    // case before.
    auto fresh = std::make_shared<ScriptedCopilotCore>();
    CopilotModel m(fresh, CoreWorker::Mode::manual);
    fresh->setAnswer("poll", c.answer);
    m.sendText("x");
    m.worker().runPending();
    m.pollTick();
    m.worker().runPending();
    EXPECT_FALSE(m.running()) << c.answer;
    EXPECT_FALSE(m.polling()) << c.answer;
    EXPECT_FALSE(m.currentTurn().has_value()) << c.answer;
    EXPECT_EQ(m.statusText(), c.status) << c.answer;
  }
}

// The core's own error text about the unknown id is not shown; the user gets the same line as for
// an unreadable answer.
TEST_F(CopilotModelTest, ALostTurnSaysSoAndStopsPolling) {
  core->setFailure("poll", "unknown copilot turn id 1", bindings::FfiErrorCase::InvalidArgument);
  sendAndPoll("x");
  EXPECT_EQ(model.statusText(), QString("Copilot turn went missing."));
  EXPECT_FALSE(model.running());
}

// Follows one turn from running through cancel to its end, then a late tick, then a second turn.
// The late tick must not poll, because the model no longer has a turn to ask about.
TEST_F(CopilotModelTest, ATickQueuedAfterItsTurnEndedTouchesNeitherTheCoreNorTheNextTurn) {
  core->setAnswer("send", R"({"sequence": ["1", "2"]})");
  core->setAnswer("poll", turn(1, "running", R"([{"seq": 0, "type": "text_delta", "text": "old"}])"));
  sendAndPoll("one");
  model.cancelTurn();
  // The cancelled answer repeats seq 0, which was applied already, so "old" appears only once in
  // the chat.
  core->setAnswer("poll", turn(1, "cancelled", R"([{"seq": 0, "type": "text_delta", "text": "old"}])"));
  model.pollTick();
  model.worker().runPending();
  ASSERT_FALSE(model.running());
  EXPECT_EQ(model.statusText(), QString("Stopped."));
  core->clearCalls();
  model.pollTick();  // already queued when polling stopped
  model.worker().runPending();
  EXPECT_TRUE(core->calls().empty());
  // Turn 2 starts again at seq 0. Its text must still be applied, so the highest number seen is
  // not carried over from turn 1.
  core->setAnswer("poll", turn(2, "running", R"([{"seq": 0, "type": "text_delta", "text": "new"}])"));
  sendAndPoll("two");
  EXPECT_EQ(texts(), (std::vector<QString>{"one", "old", "two", "new"}));
  EXPECT_EQ(core->calls(), (std::vector<std::string>{"send two", "poll 2"}));
}

// Clearing removes the messages, the tool row in the chat and the "oops" status, while the action
// log keeps its one call. The core's refusal to clear its history neither restores the chat nor
// becomes a new status.
TEST_F(CopilotModelTest, ClearEmptiesTheChatKeepsTheLogAndIgnoresAFailure) {
  core->setAnswer("poll", turn(1, "failed", R"([{"seq": 0, "type": "tool_call_started", "call_id": "c", "tool": "t"},
                                               {"seq": 1, "type": "turn_error", "message": "oops"}])"));
  sendAndPoll("x");
  core->setFailure("clearHistory", "cannot clear while a turn is running");
  model.clearChat();
  model.worker().runPending();
  EXPECT_EQ(model.entries().count(), 0);
  EXPECT_EQ(model.actionLog().count(), 1);
  EXPECT_FALSE(model.statusText().has_value());
}

// With no turn there is no id to cancel, so nothing reaches the core.
TEST_F(CopilotModelTest, StopWithoutATurnAsksNothing) {
  model.cancelTurn();
  model.worker().runPending();
  EXPECT_TRUE(core->calls().empty());
}

// Only a JSON true counts as configured: the string "yes" and an answer that is not an object both
// read as false. The cases share one model, so a true from an earlier answer must be replaced by a
// later false.
TEST_F(CopilotModelTest, ConfiguredFollowsTheCoresAnswer) {
  QSignalSpy refreshed(&model, &CopilotModel::configRefreshed);
  const struct {
    const char* answer;
    bool configured;
  } cases[] = {{R"({"configured": true})", true}, {R"({"configured": "yes"})", false}, {"[]", false},
               {R"({"configured": true, "model": "m"})", true}, {"", false}};
  for (const auto& c : cases) {
    core->setAnswer("configStatus", c.answer);
    model.refreshConfig();
    model.worker().runPending();
    EXPECT_EQ(model.configured(), c.configured) << c.answer;
  }
  // The signal is sent once per refresh, five for the five cases, whether or not the value changed
  // or the answer could be read.
  EXPECT_EQ(refreshed.count(), 5);
}

// An empty draft takes the words as they are, and any other gets one space in between. The draft
// is not trimmed first: two blanks, the added space and "go" give three spaces before the word.
TEST_F(CopilotModelTest, DictationLandsAfterTheDraftAndOneSpace) {
  model.appendDictated("loop four");
  EXPECT_EQ(model.draft(), "loop four");
  model.appendDictated("beats");
  EXPECT_EQ(model.draft(), "loop four beats");
  model.setDraft("  ");
  model.appendDictated("go");
  EXPECT_EQ(model.draft(), "   go");
}

}  // namespace
}  // namespace torvex::models
