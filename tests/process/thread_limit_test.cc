// The application where the system gives it only a handful of threads (a
// user's process limit): it does its work, each request once, for as long as
// the threads it has keep up; where too few are left to start, it says
// "cannot start a thread" and ends with status 1. It never hangs silently and
// never aborts.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/process/app_process.h"
#include "tests/process/app_session.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing_support::AppProcess;
using testing_support::AppSession;
using testing_support::Exit;

// Some ten threads more than the started application has.
constexpr rlim_t kBurstLimit = 20;
// Far beyond the few seconds a task may wait for a thread.
constexpr auto kGuard = 60s;

const std::string kLine =
    std::string("brovik-work: cannot start a thread: ") + std::strerror(EAGAIN) + "\n";

// Too few threads for the start: the listener's accept loop may get one,
// the start sequence then none.
TEST(ThreadLimit, WithAHandfulOfThreadsTheApplicationSaysSoAndEnds) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to play another user";
  const rlim_t limits[] = {1, 2, 3};
  std::vector<std::unique_ptr<AppProcess>> apps;
  for (size_t i = 0; i < std::size(limits); ++i) {
    auto app = std::make_unique<AppProcess>(testing_support::builtExecutable());
    // The stand-in's control socket would take a thread of its own.
    app->env()["NIMBREL_STANDIN_CONTROL"] = std::nullopt;
    app->limitThreads(limits[i]);
    app->start();
    apps.push_back(std::move(app));
  }
  for (size_t i = 0; i < apps.size(); ++i) {
    SCOPED_TRACE("at most " + std::to_string(limits[i]) + " threads");
    const Exit exit = apps[i]->wait();
    EXPECT_EQ(exit.status, 1) << "signal " << exit.signal;
    EXPECT_EQ(exit.err, kLine);
  }
}

// What the stand-in answers, or nothing while it has no thread to answer
// with (the pool may hold every thread the process may have).
std::optional<json> answer(AppSession& app, const json& cmd) {
  try {
    return app.command(cmd);
  } catch (const testing_support::HarnessError&) {
    return std::nullopt;
  }
}

std::string endOf(AppSession& app) {
  const Exit exit = app.wait();
  return "ended with status " + std::to_string(exit.status) + ", signal " +
         std::to_string(exit.signal) + ", saying: " + exit.err;
}

// A burst of requests, far more than may wait for a thread at once, soon
// grows the pool to the limit. The threads it has keep up: every request is
// answered, once, and the application goes on.
TEST(ThreadLimit, ABurstUnderATightLimitIsAnsweredOnceEachAndTheApplicationGoesOn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to play another user";
  constexpr int64_t kFirst = 1000;
  constexpr int64_t kRequests = 100000;
  AppSession app;
  app.process().limitThreads(kBurstLimit);
  ASSERT_TRUE(app.start());
  app.command({{"cmd", "stamp-calls"}, {"fn", "evaluateJavaScriptWithNoCompletion"}});

  std::string message = app.numberedRequest("notification_permission");
  try {
    app.command({{"cmd", "post-many"},
                 {"webview", app.webview()},
                 {"message", message},
                 {"from", kFirst},
                 {"count", kRequests},
                 {"via", "host-bridge"}});
  } catch (const testing_support::HarnessError& e) {
    ASSERT_FALSE(app.process().ended()) << endOf(app);
    FAIL() << e.what();
  }

  // The totals first: the stamps themselves run to megabytes. A slow build
  // takes its time, but replies keep coming.
  std::optional<json> stamps;
  int64_t answered = 0;
  auto lastReply = std::chrono::steady_clock::now();
  while (!stamps && !app.process().ended() &&
         std::chrono::steady_clock::now() - lastReply < kGuard) {
    std::this_thread::sleep_for(50ms);
    std::optional<json> total = answer(app, {{"cmd", "stamps"}, {"since", 1e15}});
    if (!total) continue;
    if (const int64_t now = (*total)["total"].get<int64_t>(); now != answered) {
      answered = now;
      lastReply = std::chrono::steady_clock::now();
    }
    if (answered >= kRequests) stamps = answer(app, {{"cmd", "stamps"}, {"since", 0}});
  }
  ASSERT_FALSE(app.process().ended()) << endOf(app);
  ASSERT_TRUE(stamps) << answered << " replies, then none for " << kGuard.count() << " s";
  std::map<int64_t, int> replies;
  for (const json& stamp : (*stamps)["stamps"]) {
    std::optional<testing_support::Received> r =
        testing_support::receivedIn(stamp["args"][1].get<std::string>());
    const int64_t id = r ? r->value.value("id", int64_t{0}) : 0;
    if (id >= kFirst && id < kFirst + kRequests) ++replies[id];
  }
  ASSERT_EQ(replies.size(), static_cast<size_t>(kRequests)) << "requests answered";
  for (const auto& [id, count] : replies) ASSERT_EQ(count, 1) << "request " << id;
  EXPECT_EQ(app.process().errSoFar(), "");
}

}  // namespace
