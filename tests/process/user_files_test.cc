// The files the user owns keep the user's rules: a window-state.json or a
// launch agent the user made read-only stays as it is, and a limit on the size
// of files makes a save fail, not end the application.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/process/app_session.h"
#include "tests/test_support.h"

namespace {

using testing_support::AppSession;
using testing_support::Exit;
namespace fs = std::filesystem;

// A user of this test's own: no other test limits it.
constexpr uid_t kFilesUser = 4331;

constexpr const char* kSaved = R"({"X":100,"Y":50,"Width":1280,"Height":820,"Maximized":false})";

mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

void writeFile(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

// Moves the main window and waits until the save that follows has asked the
// core for the frame it then writes.
void moveAndWaitForTheSave(AppSession& app) {
  const size_t asked = app.calls("getWindowFrame").size();
  app.move(app.window(), 200, 120);
  const bool saved = app.waitUntil([&] {
    try {
      return app.calls("getWindowFrame").size() > asked;
    } catch (const testing_support::HarnessError&) {
      return false;  // the process is gone: said below
    }
  });
  if (!saved && app.process().ended()) {
    const Exit exit = app.wait();
    FAIL() << "the application ended: status " << exit.status << ", signal " << exit.signal;
  }
  ASSERT_TRUE(saved);
}

void quit(AppSession& app) {
  ASSERT_TRUE(app.requestQuit());
  Exit exit = app.wait();
  EXPECT_EQ(exit.signal, 0);
  EXPECT_EQ(exit.status, 0);
  EXPECT_EQ(exit.err, "");
}

TEST(UserFiles, ReadOnlyFilesStayAsTheUserMadeThem) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to play another user";
  AppSession app;
  const std::string home = app.process().home().path();
  const std::string dataDir = app.userDataDir();
  const std::string state = dataDir + "/window-state.json";
  const std::string agent = home + "/Library/LaunchAgents/work.brovik.dira.plist";
  writeFile(state, kSaved);
  writeFile(agent, "old agent");
  app.process().runAsUser(kFilesUser);
  ASSERT_EQ(::chmod(state.c_str(), 0444), 0);
  ASSERT_EQ(::chmod(agent.c_str(), 0444), 0);
  ASSERT_TRUE(app.start());

  ASSERT_NO_FATAL_FAILURE(moveAndWaitForTheSave(app));
  auto reply = app.call(1, "set_desktop_prefs", {{"change", {{"launchAtLogin", true}}}});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->value["ok"], false) << reply->text;
  EXPECT_EQ(reply->value["error"], "open " + agent + ": Permission denied") << reply->text;
  ASSERT_NO_FATAL_FAILURE(quit(app));

  EXPECT_EQ(testing_support::readAll(state), kSaved);
  EXPECT_EQ(modeOf(state), 0444u);
  EXPECT_EQ(namesIn(dataDir), std::vector<std::string>{"window-state.json"});
  EXPECT_EQ(testing_support::readAll(agent), "old agent");
  EXPECT_EQ(modeOf(agent), 0444u);
  EXPECT_EQ(namesIn(home + "/Library/LaunchAgents"),
            std::vector<std::string>{"work.brovik.dira.plist"});
}

TEST(UserFiles, UnderAFileSizeLimitASaveFailsAndTheApplicationGoesOn) {
  AppSession app;
  const std::string dataDir = app.userDataDir();
  const std::string state = dataDir + "/window-state.json";
  writeFile(state, kSaved);
  // Below the size of any frame's text.
  app.process().limitFileSize(16);
  ASSERT_TRUE(app.start());

  ASSERT_NO_FATAL_FAILURE(moveAndWaitForTheSave(app));
  // Still there to answer its page.
  EXPECT_NO_THROW(app.roundTrip());
  // Quitting saves once more.
  ASSERT_NO_FATAL_FAILURE(quit(app));

  EXPECT_EQ(testing_support::readAll(state), kSaved);
  EXPECT_EQ(namesIn(dataDir), std::vector<std::string>{"window-state.json"});
}

}  // namespace
