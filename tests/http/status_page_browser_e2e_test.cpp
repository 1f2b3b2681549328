// The status page in a real browser (headless chromium): it signs in with a token, shows the
// modems and the queue, sends through its form, follows a message's state while it stays open,
// and shows the sign-in again for a wrong token. Screenshots are kept in the build's artefacts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/http/api_server.h"
#include "tests/support/chromium.h"
#include "tests/support/process.h"

namespace telmira::testing {
namespace {

// The sign-in shown again, saying that the token was refused.
constexpr const char* kRefusedSignIn =
    "!document.getElementById('login').hidden && "
    "document.getElementById('login').classList.contains('refused')";

class StatusPage : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::filesystem::path program = FindChromium();
    // Not a skip: the browser is part of the build's dependencies (scripts/install-deps.sh).
    ASSERT_FALSE(program.empty())
        << "chromium is needed for this test: install it (scripts/install-deps.sh) or name it "
           "in TELMIRA_CHROMIUM";
    server.queue.SetModems(
        {{"gsm1", "/dev/ttyUSB0", "", "ready", "MegaNet", 21, 3, 10, 0, 0, "", {}},
         {"gsm2", "/dev/ttyUSB1", "", "resting", "", 99, 0, 0, 2, 0, "+CMS ERROR: 38",
          server.queue.Now() - 60}});
    server.queue.AddInbox({0, "+79990001122", "hello back", "gsm1", server.queue.Now()});
    browser = std::make_unique<Chromium>(program, dir / "profile");
    url = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
  }

  // Types into the sign-in form and submits it, as a user does.
  void SignIn(const std::string& token) {
    browser->Evaluate("document.getElementById('token').value = " + nlohmann::json(token).dump() +
                      "; document.getElementById('login-form').requestSubmit(); true");
  }

  void KeepScreenshot(const std::string& name, int width) {
    std::filesystem::create_directories(TELMIRA_ARTEFACT_DIR);
    const std::string png = browser->Screenshot(width);
    ASSERT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    std::ofstream(std::filesystem::path(TELMIRA_ARTEFACT_DIR) / name, std::ios::binary) << png;
  }

  ApiServer server;
  TempDir dir;
  std::unique_ptr<Chromium> browser;
  std::string url;
};

TEST_F(StatusPage, ShowsTheModemsSendsThroughItsFormAndFollowsTheMessage) {
  browser->Open(url);
  ASSERT_TRUE(browser->WaitFor("!document.getElementById('login').hidden")) << browser->Log();
  SignIn(server.bothToken);
  ASSERT_TRUE(browser->WaitFor("document.body.dataset.loaded === 'yes'"));

  // Both simulated modems, with their state and signal bars (+CSQ 21 is four of five).
  EXPECT_EQ(browser->Evaluate("document.querySelectorAll('#modems .modem').length"), 2);
  EXPECT_EQ(browser->Evaluate("document.querySelector('[data-name=gsm1]').dataset.state"), "ready");
  EXPECT_EQ(browser->Evaluate("document.querySelector('[data-name=gsm1] .bars').dataset.bars"),
            "4");
  EXPECT_EQ(browser->Evaluate("document.querySelector('[data-name=gsm2] .bars').dataset.bars"),
            "0");
  EXPECT_EQ(browser->Evaluate("document.querySelector('[data-name=gsm2] .error').textContent"
                              ".startsWith('+CMS ERROR: 38')"),
            true);
  EXPECT_EQ(browser->Evaluate("document.querySelector('#inbox tbody').textContent.includes("
                              "'hello back')"),
            true);
  EXPECT_EQ(browser->Evaluate("document.getElementById('who').textContent"),
            "signed in as operator (both)");

  // A message through the form reaches the queue and its row appears as queued.
  browser->Evaluate(
      "document.getElementById('send-to').value = '+79261234567';"
      "document.getElementById('send-text').value = 'Hello from the page';"
      "document.getElementById('send-form').requestSubmit(); true");
  ASSERT_TRUE(browser->WaitFor("document.getElementById('send-result').dataset.ids"));
  const auto messages = server.queue.All();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].to, "+79261234567");
  EXPECT_EQ(messages[0].text, "Hello from the page");
  const std::string row =
      "document.querySelector('#messages tr[data-id=\"" + std::to_string(messages[0].id) + "\"]')";
  ASSERT_TRUE(browser->WaitFor(row + " && " + row + ".dataset.state === 'queued'"));

  // A modem sends it; the open page turns the row to sent by itself.
  server.queue.SetState(messages[0].id, "sent", "gsm1");
  EXPECT_TRUE(browser->WaitFor(row + ".dataset.state === 'sent'"));
  EXPECT_EQ(browser->Evaluate(row + ".children[3].textContent"), "gsm1");
  EXPECT_EQ(browser->Evaluate("document.querySelector('#queue [data-state=sent] b').textContent"),
            "1");

  KeepScreenshot("status-page.png", 1200);
  KeepScreenshot("status-page-phone.png", 390);
  // Readable on a phone: nothing wider than the screen but the tables' own scrolling boxes.
  browser->Call("Emulation.setDeviceMetricsOverride",
                {{"width", 390}, {"height", 800}, {"deviceScaleFactor", 1}, {"mobile", true}});
  EXPECT_EQ(browser->Evaluate("document.documentElement.scrollWidth <= 390"), true);
}

TEST_F(StatusPage, WrongOrRevokedTokenShowsTheSignIn) {
  browser->Open(url);
  ASSERT_TRUE(browser->WaitFor("!document.getElementById('login').hidden")) << browser->Log();
  SignIn("tlm_000000000000_" + std::string(64, '0'));
  ASSERT_TRUE(browser->WaitFor(kRefusedSignIn));
  EXPECT_EQ(browser->Evaluate("document.getElementById('status').hidden"), true);
  EXPECT_EQ(browser->Evaluate("document.getElementById('login-message').textContent"),
            "That token was refused. Paste a valid API token.");

  // Signed in, then the token is revoked while the page is open: it goes back to the sign-in.
  SignIn(server.readToken);
  ASSERT_TRUE(browser->WaitFor("document.body.dataset.loaded === 'yes'"));
  EXPECT_EQ(browser->Evaluate("document.getElementById('send-card').hidden"), true);
  server.tokens.Revoke("reader");
  EXPECT_TRUE(browser->WaitFor(kRefusedSignIn));
  EXPECT_EQ(browser->Evaluate("document.getElementById('status').hidden"), true);
}

TEST_F(StatusPage, LoadsNothingFromElsewhere) {
  browser->Open(url);
  ASSERT_TRUE(browser->WaitFor("!document.getElementById('login').hidden"));
  SignIn(server.bothToken);
  ASSERT_TRUE(browser->WaitFor("document.body.dataset.loaded === 'yes'"));
  // Every resource the page holds came from this server.
  EXPECT_EQ(browser->Evaluate("performance.getEntriesByType('resource').every(e => "
                              "e.name.startsWith(location.origin + '/'))"),
            true);
  EXPECT_GE(browser->Evaluate("performance.getEntriesByType('resource').length").get<int>(), 3);
}

}  // namespace
}  // namespace telmira::testing
