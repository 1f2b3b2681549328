// The status page in a real browser (headless chromium): it signs in with a token, shows the
// modems and the queue, sends through its form, follows a message's state while it stays open,
// and shows the sign-in again for a wrong token; served by the API over a queue of the tests' own
// and by telmirad running with two modemsim modems. Screenshots are kept in the build's artefacts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/http/api_server.h"
#include "tests/support/chromium.h"
#include "tests/support/process.h"
#if TELMIRA_TEST_TELMIRAD
#include "tests/http/telmirad_server.h"
#endif

namespace telmira::testing {
namespace {

// The sign-in shown again, saying that the token was refused.
constexpr const char* kRefusedSignIn =
    "!document.getElementById('login').hidden && "
    "document.getElementById('login').classList.contains('refused')";

// A browser with an empty profile of its own, and what a user does with the page.
class PageInBrowser : public ::testing::Test {
 protected:
  void StartBrowser(int port) {
    const std::filesystem::path program = FindChromium();
    // Not a skip: the browser is part of the build's dependencies (scripts/install-deps.sh).
    ASSERT_FALSE(program.empty())
        << "chromium is needed for this test: install it (scripts/install-deps.sh) or name it "
           "in TELMIRA_CHROMIUM";
    browser = std::make_unique<Chromium>(program, dir / "profile");
    url = "http://127.0.0.1:" + std::to_string(port) + "/";
  }

  // Types into the sign-in form and submits it, as a user does.
  void SignIn(const std::string& token) {
    browser->Evaluate("document.getElementById('token').value = " + nlohmann::json(token).dump() +
                      "; document.getElementById('login-form').requestSubmit(); true");
  }

  // Fills in the send form and submits it; the ids the page says were queued, empty when it
  // said none in time.
  std::string SendThroughTheForm(const std::string& to, const std::string& text) {
    browser->Evaluate(
        "document.getElementById('send-to').value = " + nlohmann::json(to).dump() +
        "; document.getElementById('send-text').value = " + nlohmann::json(text).dump() +
        "; document.getElementById('send-form').requestSubmit(); true");
    if (!browser->WaitFor("document.getElementById('send-result').dataset.ids")) return "";
    return browser->Evaluate("document.getElementById('send-result').dataset.ids")
        .get<std::string>();
  }

  // The expression for the row of message `id` in the list of messages.
  static std::string Row(const std::string& id) {
    return "document.querySelector('#messages tr[data-id=\"" + id + "\"]')";
  }

  void KeepScreenshot(const std::string& name, int width) {
    std::filesystem::create_directories(TELMIRA_ARTEFACT_DIR);
    const std::string png = browser->Screenshot(width);
    ASSERT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    std::ofstream(std::filesystem::path(TELMIRA_ARTEFACT_DIR) / name, std::ios::binary) << png;
  }

  TempDir dir;
  std::unique_ptr<Chromium> browser;
  std::string url;
};

class StatusPage : public PageInBrowser {
 protected:
  void SetUp() override {
    server.queue.SetModems(
        {{"gsm1", "/dev/ttyUSB0", "", "ready", "MegaNet", 21, 3, 10, 0, 0, "", {}},
         {"gsm2", "/dev/ttyUSB1", "", "resting", "", 99, 0, 0, 2, 0, "+CMS ERROR: 38",
          server.queue.Now() - 60}});
    server.queue.AddInbox({0, "+79990001122", "hello back", "gsm1", server.queue.Now()});
    StartBrowser(server.port());
  }

  ApiServer server;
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
  const std::string id = SendThroughTheForm("+79261234567", "Hello from the page");
  const auto messages = server.queue.All();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(std::to_string(messages[0].id), id);
  EXPECT_EQ(messages[0].to, "+79261234567");
  EXPECT_EQ(messages[0].text, "Hello from the page");
  const std::string row = Row(id);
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

#if TELMIRA_TEST_TELMIRAD
// The page of telmirad running with two modemsim modems behind it.
class StatusPageOnTelmirad : public PageInBrowser {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.Start());
    StartBrowser(server.port());
  }

  TelmiradServer server;
};

TEST_F(StatusPageOnTelmirad, ShowsBothModemsAndWhatItsFormSendsReachesASimulator) {
  // Sending and the modems' polls take their time on a loaded machine.
  const std::chrono::seconds patient(90);
  browser->Open(url);
  ASSERT_TRUE(browser->WaitFor("!document.getElementById('login').hidden")) << browser->Log();
  SignIn("tlm_000000000000_" + std::string(64, '0'));
  ASSERT_TRUE(browser->WaitFor(kRefusedSignIn));
  EXPECT_EQ(browser->Evaluate("document.getElementById('status').hidden"), true);

  SignIn(server.bothToken);
  ASSERT_TRUE(browser->WaitFor("document.body.dataset.loaded === 'yes'"));
  // Both simulators, ready, with their signal of +CSQ 20 (four bars) and their devices.
  ASSERT_TRUE(browser->WaitFor(
      "[...document.querySelectorAll('#modems .modem')].map(m => m.dataset.name + ' ' + "
      "m.dataset.state).join() === 'gsm1 ready,gsm2 ready'",
      patient))
      << browser->Evaluate("document.getElementById('modems').textContent");
  for (const char* name : {"gsm1", "gsm2"}) {
    const std::string modem = std::string("document.querySelector('[data-name=") + name + "]')";
    EXPECT_EQ(browser->Evaluate(modem + ".querySelector('.bars').dataset.bars"), "4") << name;
    EXPECT_EQ(browser->Evaluate(modem + ".querySelector('.detail').textContent"),
              server.rig.modem(name).device() +
                  (name == std::string("gsm1") ? " · group first" : "") +
                  " · sent today 0 · failed 0")
        << name;
  }
  EXPECT_EQ(browser->Evaluate("document.querySelector('#inbox tbody').textContent.includes("
                              "'hello back')"),
            true);

  // A message through the form: the service sends it through one of the simulators, and the
  // open page turns its row to sent by itself.
  const std::string id = SendThroughTheForm("+79261234567", "Hello from the page");
  ASSERT_FALSE(id.empty()) << browser->Evaluate(
      "document.getElementById('send-result').textContent");
  const std::string row = Row(id);
  ASSERT_TRUE(browser->WaitFor(row + " && " + row + ".dataset.state === 'sent'", patient))
      << server.Get("/v1/messages/" + id).dump();
  const std::string modem = browser->Evaluate(row + ".children[3].textContent").get<std::string>();
  ASSERT_TRUE(modem == "gsm1" || modem == "gsm2") << modem;
  EXPECT_EQ(OutboxTexts(server.rig.modem(modem)), std::vector<std::string>{"Hello from the page"});
  EXPECT_TRUE(OutboxTexts(server.rig.modem(modem == "gsm1" ? "gsm2" : "gsm1")).empty());
  EXPECT_TRUE(browser->WaitFor(
      "document.querySelector('#queue [data-state=sent] b').textContent === '1' && "
      "document.querySelector('[data-name=" +
          modem +
          "] .detail').textContent.includes("
          "'sent today 1 ')",
      patient))
      << browser->Evaluate("document.getElementById('status').textContent");

  KeepScreenshot("status-page-telmirad.png", 1200);
}
#endif

}  // namespace
}  // namespace telmira::testing
