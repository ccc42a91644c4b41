// The update run's sequence: which steps run, in which order, and how a run
// ends, with every step stood in for.
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "platform/probes.h"
#include "string_ids.h"
#include "tests/update/stand_in_plan.h"
#include "update/contact.h"
#include "update/directx.h"
#include "update/file_steps.h"
#include "update/game_closed.h"
#include "update/inspect.h"
#include "update/locate.h"
#include "update/notify.h"
#include "update/run.h"

namespace netup {
namespace {

struct RecordingNotifier : INotifier {
  std::vector<std::string> log;
  void PostStatus(unsigned id, const char16_t* arg) override {
    log.push_back("status " + std::to_string(id) + (arg ? " " + Utf8FromText(arg) : ""));
  }
  void PostProgress(unsigned v) override { log.push_back("progress " + std::to_string(v)); }
  void PostEnd(RunEnd end, unsigned id, const char16_t*) override {
    log.push_back(end == RunEnd::kCompleted || end == RunEnd::kCompletedWithDifferences ? "done" : "error " + std::to_string(id));
  }
};

// The probes answer as told and record that they were asked.
struct ScriptedProbes : IProbes {
  std::vector<std::string>* calls = nullptr;
  bool vista = true, xaudio = false;
  bool IsVistaOrLater() override { calls->push_back("vista?"); return vista; }
  bool IsXAudio2Available() override { calls->push_back("xaudio?"); return xaudio; }
  SysError LastError() const override { return {}; }
};

// The update's plan with every body stood in for: each records the step it
// stands for and answers as told; a failing step may report a message of its
// own. The rows are the plan's own, so their types, conditions and shares
// are what is tested.
class ScriptedRun {
 public:
  ScriptedRun(INotifier* n, int type) : run_(MakePorts(n, &probes_), Plan().get()) {
    run_.state.m_nInstallType = static_cast<InstallType>(type);
    probes_.calls = &calls;
  }
  ~ScriptedRun() { current_ = nullptr; }

  void RunUpdate() {
    current_ = this;
    netup::RunUpdate(run_);
  }

  std::vector<std::string> calls;
  std::string failAt;            // the step that returns false
  unsigned failMessage = 0;      // the message it reports first, or 0
  bool throwAtFail = false;      // the failing step throws instead
  ScriptedProbes& probes() { return probes_; }

 private:
  struct Named {
    StepBody body;
    const char* name;
  };
  static constexpr Named kNames[] = {
      {LocateInstallation, "Locate"},       {InspectInstallation, "Inspect"},     {CheckGameClosed, "GameClosed"},
      {ContactServer, "Contact"},           {InstallDirectX, "DirectX"},          {ReplaceMusicResources, "Music"},
      {PatchGameResources, "GameRsc"},      {PatchVoiceResources, "VoiceRsc"},    {ReplaceUninstaller, "Uninstaller"},
      {ReplaceConfigTool, "ConfigTool"},    {ReplaceGameExecutable, "GameExe"}};

  static bool StandIn(const PlannedStep& step, RunState& run, RunContext& ctx) {
    const StepBody real = Plan().StoodFor(step, UpdatePlan());
    for (const Named& n : kNames) {
      if (n.body == real) return current_->Step(n.name, run, ctx);
    }
    ADD_FAILURE() << "a step without a name";
    return false;
  }
  static const test::StandInPlan& Plan() {
    static const test::StandInPlan plan(UpdatePlan(), {}, StandIn);
    return plan;
  }
  static Ports MakePorts(INotifier* n, IProbes* probes) {
    Ports p;
    p.notify = n;
    p.probes = probes;
    return p;
  }
  bool Step(const std::string& name, RunState& run, RunContext& ctx) {
    calls.push_back(name);
    if (name != failAt) {
      if (name == "Inspect") run.m_bDirectXNeeded = DirectXStepNeeded(ctx.ports.probes);  // as the inspection decides it, once
      return true;
    }
    if (throwAtFail) throw std::bad_alloc();
    if (failMessage) ctx.end.Report(failMessage);
    return false;
  }

  static inline ScriptedRun* current_ = nullptr;
  ScriptedProbes probes_;  // the run keeps only its address, before it is built
  netup::Run run_;
};

using Calls = std::vector<std::string>;

struct SequenceCase {
  const char* name;
  int type;
  bool vista, xaudio;
  Calls probes;  // the questions that the inspection asks
  Calls steps;   // after Locate, Inspect, GameClosed, Contact: the probes are not asked again
};

void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.name; }

class RunSequence : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(RunSequence, RunsTheStepsOfTheTypeInOrderThenCompletes) {
  const SequenceCase& c = GetParam();
  RecordingNotifier n;
  ScriptedRun run(&n, c.type);
  run.probes().vista = c.vista;
  run.probes().xaudio = c.xaudio;
  run.RunUpdate();
  Calls expected{"Locate", "Inspect"};
  expected.insert(expected.end(), c.probes.begin(), c.probes.end());
  expected.insert(expected.end(), {"GameClosed", "Contact"});
  expected.insert(expected.end(), c.steps.begin(), c.steps.end());
  EXPECT_EQ(run.calls, expected);
  EXPECT_EQ(n.log, (std::vector<std::string>{"status 130", "done"}));
}

const Calls kReplace{"Uninstaller", "ConfigTool", "GameExe"};
Calls Join(Calls a, const Calls& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

INSTANTIATE_TEST_SUITE_P(
    Types, RunSequence,
    ::testing::Values(
        SequenceCase{"Type0DirectXNeeded", 0, true, false, {"vista?", "xaudio?"},
                     Join({"DirectX", "Music", "GameRsc", "VoiceRsc"}, kReplace)},
        SequenceCase{"Type1", 1, true, false, {"vista?", "xaudio?"}, Join({"DirectX", "GameRsc", "VoiceRsc"}, kReplace)},
        SequenceCase{"Type2", 2, true, false, {"vista?", "xaudio?"}, Join({"DirectX"}, kReplace)},
        SequenceCase{"Type3", 3, true, false, {"vista?", "xaudio?"}, Join({"DirectX"}, kReplace)},
        // Before Vista the engine is never asked about.
        SequenceCase{"Type0BeforeVista", 0, false, false, {"vista?"}, Join({"Music", "GameRsc", "VoiceRsc"}, kReplace)},
        SequenceCase{"Type2EngineThere", 2, true, true, {"vista?", "xaudio?"}, kReplace}),
    [](const auto& info) { return std::string(info.param.name); });

struct FailureCase {
  const char* step;
  unsigned ownMessage;
  unsigned shown;  // the terminal message the run ends with
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.step; }

class RunFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(RunFailure, StopsAtTheFailingStepWithOneMessage) {
  const FailureCase& c = GetParam();
  RecordingNotifier n;
  ScriptedRun run(&n, 0);
  run.failAt = c.step;
  run.failMessage = c.ownMessage;
  run.RunUpdate();
  EXPECT_EQ(run.calls.back(), c.step) << "no step runs after the one that failed";
  EXPECT_EQ(n.log, (std::vector<std::string>{"status 130", "error " + std::to_string(c.shown)}));
}

INSTANTIATE_TEST_SUITE_P(
    Steps, RunFailure,
    ::testing::Values(
        // The preparation says why itself.
        FailureCase{"Locate", IDS_NO_INSTALL_DIR, IDS_NO_INSTALL_DIR},
        FailureCase{"Inspect", IDS_UP_TO_DATE, IDS_UP_TO_DATE},
        FailureCase{"GameClosed", IDS_GAME_RUNNING, IDS_GAME_RUNNING},  // before the server is asked
        FailureCase{"Contact", IDS_NO_SERVER, IDS_NO_SERVER},
        // The update's own steps that fail silently still end the run with a message.
        FailureCase{"DirectX", 0, IDS_UPDATE_FAILED},
        FailureCase{"Music", 0, IDS_UPDATE_FAILED},
        FailureCase{"VoiceRsc", 0, IDS_UPDATE_FAILED},
        FailureCase{"GameExe", 0, IDS_UPDATE_FAILED},
        // ...and one that said why is not told over.
        FailureCase{"ConfigTool", IDS_DAMAGED, IDS_DAMAGED}),
    [](const auto& info) { return std::string(info.param.step); });

// Out of memory anywhere in a step (a text, a queue, the hashing pipeline)
// must not take the process down: the run ends with its message.
TEST(RunFailure, AStepThatThrowsEndsTheRunWithTheFailureMessage) {
  for (const char* step : {"Locate", "Contact", "Music", "GameExe"}) {
    SCOPED_TRACE(step);
    RecordingNotifier n;
    ScriptedRun run(&n, 0);
    run.failAt = step;
    run.throwAtFail = true;
    run.RunUpdate();
    EXPECT_EQ(run.calls.back(), step);
    EXPECT_EQ(n.log, (std::vector<std::string>{"status 130", "error " + std::to_string(IDS_UPDATE_FAILED)}));
  }
}

// The bar's whole length for each installation type, from the plan: the
// downloads of the type, applying the voices patch where there is one, the
// contact, and the DirectX step where it runs.
TEST(Plan, TheTotalOfEachTypeIsWhatItsStepsTake) {
  const struct {
    InstallType type;
    uint32_t downloads;
    bool voicesPatch;
  } kCases[] = {{InstallType::kWithoutMusic, 55306818, true},
                {InstallType::kWithMusic, 2412622, true},
                {InstallType::kVoicesFolder, 1789952, false},
                {InstallType::kVoicesFolderPatched, 1789952, false}};
  for (const auto& c : kCases) {
    for (bool directX : {false, true}) {
      SCOPED_TRACE("type " + std::to_string(static_cast<int>(c.type)) + (directX ? " with DirectX" : ""));
      RunState run;
      run.m_nInstallType = c.type;
      run.m_bDirectXNeeded = directX;
      EXPECT_EQ(UpdatePlan().Total(run), c.downloads + (c.voicesPatch ? 4500000u : 0u) + 10000u + (directX ? 1211000u : 0u));
    }
  }
}

}  // namespace
}  // namespace netup
