// The pure cores of the modem link: the answer classifier and the plan of one submission.
#include <gtest/gtest.h>

#include "modem/ModemAnswer.h"
#include "modem/SubmissionPlan.h"

namespace telmira {
namespace {

TEST(ClassifyAnswer, TrimsWithoutLineErrorsAndFailsOnUpperCaseError) {
  struct Row {
    std::string text;
    int lineErrors;
    std::string shown;  // LastAnswer
    AnswerKind kind;
    bool failed;
  };
  const Row rows[] = {
      {"\r\nOK\r\n", 0, "OK", AnswerKind::kOk, false},
      {"\r\n> ", 0, ">", AnswerKind::kPrompt, false},
      {"\r\n+CMGS: 7\r\n\r\nOK\r\n", 0, "+CMGS: 7\r\n\r\nOK", AnswerKind::kOk, false},
      {"\r\n+CMS ERROR: 500\r\n", 0, "+CMS ERROR: 500", AnswerKind::kError, true},
      {"\r\n+CME ERROR: 10\r\n", 0, "+CME ERROR: 10", AnswerKind::kError, true},
      {"OK\r\n\r\nERROR", 0, "OK\r\n\r\nERROR", AnswerKind::kError, true},
      {"NOERRORS", 0, "NOERRORS", AnswerKind::kError, true},  // anywhere, even in a word
      {"an error in small letters", 0, "an error in small letters", AnswerKind::kText, false},
      // Every byte up to the blank counts as a control character; 0x7F and above do not.
      {std::string("\0\x01 \x1F OK \x20", 8), 0, "OK", AnswerKind::kOk, false},
      {"\x7FOK\xFF", 0, "\x7FOK\xFF", AnswerKind::kText, false},
      // With line errors the text is kept as it came.
      {"\r\nERROR\r\n", 4, "\r\nERROR\r\n", AnswerKind::kError, true},
      {"\r\nOK\xFF\r\n", 4, "\r\nOK\xFF\r\n", AnswerKind::kText, false},
      {" OK ", -1, " OK ", AnswerKind::kOk, false},
  };
  for (const Row& row : rows) {
    ModemAnswer answer = ClassifyAnswer(row.text, row.lineErrors, "AT\r");
    EXPECT_EQ(answer.text, row.shown) << '"' << row.text << '"';
    EXPECT_EQ(answer.kind, row.kind) << '"' << row.text << '"';
    EXPECT_EQ(answer.failed, row.failed) << '"' << row.text << '"';
    EXPECT_TRUE(answer.endsWait) << '"' << row.text << '"';
  }
}

// Transcripts of real modems, as a cluster (default mode) or as the bytes received so far (fast
// mode) for the command in the second column.
TEST(ClassifyAnswer, ModemTranscripts) {
  const std::string kPdu = "0011000B919762214365F70000A705E8329BFD06";
  const std::string kZ(1, '\x1A');
  using K = AnswerKind;
  constexpr AnswerMode D = AnswerMode::kDefault;
  constexpr AnswerMode F = AnswerMode::kFast;
  struct Row {
    const char* name;
    std::string text;
    std::string command;
    AnswerMode mode;
    K kind;
    bool endsWait, failed, submitted;
    std::vector<std::string> unsolicited = {};
  };
  const Row rows[] = {
      // Echo on (before ATE0, or a modem that ignores it): the echo alone is not the answer.
      {"echo alone", "ATZ\r", "ATZ\r", D, K::kNothing, false, false, false},
      {"echo alone, fast", "ATZ\r", "ATZ\r", F, K::kNothing, false, false, false},
      {"echo and OK", "ATZ\r\r\nOK\r\n", "ATZ\r", D, K::kOk, true, false, false},
      {"echo and OK, fast", "ATZ\r\r\nOK\r\n", "ATZ\r", F, K::kOk, true, false, false},
      {"echo in other letters", "ate0\r\r\nOK\r\n", "ATE0\r", F, K::kOk, true, false, false},
      {"prompt after the echo", "AT+CMGS=19\r\r\n> ", "AT+CMGS=19\r", D, K::kPrompt, true, false,
       false},
      {"prompt after the echo, fast", "AT+CMGS=19\r\r\n> ", "AT+CMGS=19\r", F, K::kPrompt, true,
       false, false},
      {"bare prompt, fast", "\r\n>", "AT+CMGS=19\r", F, K::kPrompt, true, false, false},
      // The PDU echoed back even after ATE0 (seen with Siemens and some Huawei firmware).
      {"PDU echo alone", kPdu, kPdu + kZ, D, K::kNothing, false, false, false},
      {"PDU echo and +CMGS", kPdu + "\r\n+CMGS: 12\r\n\r\nOK\r\n", kPdu + kZ, F, K::kOk, true,
       false, true},
      {"PDU echo behind the prompt", "> " + kPdu + kZ + "\r\n+CMGS: 3\r\n\r\nOK\r\n", kPdu + kZ, D,
       K::kOk, true, false, true},
      // The submission: +CMGS, a bare OK, errors with and without text.
      {"+CMGS and OK", "\r\n+CMGS: 7\r\n\r\nOK\r\n", kPdu + kZ, D, K::kOk, true, false, true},
      {"+CMGS without OK", "\r\n+CMGS: 7\r\n", kPdu + kZ, D, K::kText, true, false, true},
      {"+CMGS without OK, fast", "\r\n+CMGS: 7\r\n", kPdu + kZ, F, K::kText, false, false, true},
      // A modem that answers OK to everything: neither the prompt nor a reference, so the part
      // fails and the PDU is never typed.
      {"OK to AT+CMGS=", "\r\nOK\r\n", "AT+CMGS=19\r", D, K::kOk, true, true, false},
      {"OK to AT+CMGS=, fast", "\r\nOK\r\n", "AT+CMGS=19\r", F, K::kOk, true, true, false},
      {"text to AT+CMGS=", "\r\n+CSQ: 20,99\r\n", "AT+CMGS=19\r", D, K::kText, true, true, false},
      {"bare OK to a PDU", "\r\nOK\r\n", kPdu + kZ, D, K::kOk, true, true, false},
      {"bare OK to a PDU, fast", "\r\nOK\r\n", kPdu + kZ, F, K::kOk, true, true, false},
      {"+CMGS without a reference", "\r\n+CMGS:\r\n\r\nOK\r\n", kPdu + kZ, F, K::kOk, true, true,
       false},
      {"+CMS ERROR with a number", "\r\n+CMS ERROR: 500\r\n", kPdu + kZ, F, K::kError, true, true,
       false},
      {"+CMS ERROR with a text", "\r\n+CMS ERROR: Unknown error\r\n", kPdu + kZ, D, K::kError, true,
       true, false},
      {"+CME ERROR with a text, fast", "\r\n+CME ERROR: SIM not inserted\r\n", "AT+CMGF=0\r", F,
       K::kError, true, true, false},
      {"NO CARRIER is final, fast", "\r\nNO CARRIER\r\n", "ATD123;\r", F, K::kError, true, true,
       false},
      {"a late prompt is no answer to a PDU", "\r\n> ", kPdu + kZ, D, K::kPrompt, false, false,
       false},
      {"garbage is no answer to a PDU", "\x13\xF0#\xFF", kPdu + kZ, D, K::kText, false, false,
       false},
      {"garbage answers another command", "\x13\xF0#\xFF", "ATZ\r", D, K::kText, true, false,
       false},
      {"garbage is never final, fast", "\x13\xF0#\xFF\r\n", "ATZ\r", F, K::kText, false, false,
       false},
      // Split answers: the default mode takes a cluster as it is, the fast mode waits for the line
      // end behind the final code.
      {"split inside OK, fast", "\r\nO", "ATZ\r", F, K::kText, false, false, false},
      {"split before the line end, fast", "\r\nOK", "ATZ\r", F, K::kText, false, false, false},
      {"split inside +CMS ERROR, fast", "\r\n+CMS ERROR: 5", kPdu + kZ, F, K::kText, false, false,
       false},
      {"CR alone ends the line, fast", "\r\nOK\r", "ATZ\r", F, K::kOk, true, false, false},
      {"information lines first, fast", "\r\n+CSQ: 20,99\r\n", "AT+CSQ\r", F, K::kText, false,
       false, false},
      {"information lines and OK, fast", "\r\n+CSQ: 20,99\r\n\r\nOK\r\n", "AT+CSQ\r", F, K::kOk,
       true, false, false},
      // Unsolicited result codes before and after the final code, and alone.
      {"+CMTI alone",
       "\r\n+CMTI: \"SM\",1\r\n",
       kPdu + kZ,
       D,
       K::kNothing,
       false,
       false,
       false,
       {"+CMTI: \"SM\",1"}},
      {"+CMTI alone to a command",
       "\r\n+CMTI: \"SM\",1\r\n",
       "AT+CMGF=0\r",
       D,
       K::kNothing,
       false,
       false,
       false,
       {"+CMTI: \"SM\",1"}},
      {"URCs around the answer, fast",
       "\r\nRING\r\n\r\n^RSSI:14\r\n\r\n+CMGS: 9\r\n\r\n+CREG: 1\r\n\r\nOK\r\n\r\n+CDSI: "
       "\"SR\",2\r\n",
       kPdu + kZ,
       F,
       K::kOk,
       true,
       false,
       true,
       {"RING", "^RSSI:14", "+CREG: 1"}},
      {"+CMT with its PDU line",
       "\r\n+CMT: ,24\r\n07919762020041F1040B\r\n",
       "ATZ\r",
       D,
       K::kNothing,
       false,
       false,
       false,
       {"+CMT: ,24", "07919762020041F1040B"}},
      {"+CUSD and +CIEV",
       "\r\n+CUSD: 0,\"Balance 5\",15\r\n+CIEV: 2,3\r\n",
       "ATE0\r",
       F,
       K::kNothing,
       false,
       false,
       false,
       {"+CUSD: 0,\"Balance 5\",15", "+CIEV: 2,3"}},
      {"+CREG asked for is the answer", "\r\n+CREG: 0,1\r\n\r\nOK\r\n", "AT+CREG?\r", F, K::kOk,
       true, false, false},
      {"a vendor code asked for", "\r\n^SYSINFO: 2,3\r\n\r\nOK\r\n", "AT^SYSINFO\r", D, K::kOk,
       true, false, false},
      // Blank lines only.
      {"blank", "\r\n\r\n", "ATZ\r", D, K::kNothing, false, false, false},
      {"nothing", "", "ATZ\r", F, K::kNothing, false, false, false},
  };
  for (const Row& row : rows) {
    ModemAnswer answer = ClassifyAnswer(row.text, 0, row.command, row.mode);
    EXPECT_EQ(answer.kind, row.kind) << row.name;
    EXPECT_EQ(answer.endsWait, row.endsWait) << row.name;
    EXPECT_EQ(answer.failed, row.failed) << row.name;
    EXPECT_EQ(answer.submitted, row.submitted) << row.name;
    EXPECT_EQ(answer.unsolicited, row.unsolicited) << row.name;
  }
  // Fast answers end at the line of the final code; what follows is left for what comes next.
  const std::string text = "\r\n+CSQ: 20,99\r\n\r\nOK\r\n\r\nRING\r\n";
  ModemAnswer answer = ClassifyAnswer(text, 0, "AT+CSQ\r", F);
  EXPECT_EQ(answer.text, "+CSQ: 20,99\r\n\r\nOK");
  EXPECT_EQ(text.substr(answer.taken), "\n\r\nRING\r\n");
  EXPECT_EQ(ClassifyAnswer(text, 0, "AT+CSQ\r", D).taken, text.size());
}

TEST(SubmissionPlan, PreparesTheModemThenSendsEachPart) {
  const std::string ctrlZ(1, '\x1A');
  struct Row {
    std::vector<std::string> initCommands;
    std::string smscNumber;
    PduList parts;
    std::vector<std::string> preparation;
    std::vector<std::string> partCommands;
  };
  const Row rows[] = {
      // The default initialisation, the modem's own SMS centre, one part.
      {{"ATZ", "ATE0"},
       "",
       {{"0011000B919762214365F70000A705E8329BFD06", 19}},
       {"ATZ\r", "ATE0\r", "AT+CMGF=0\r"},
       {"AT+CMGS=19\r", "0011000B919762214365F70000A705E8329BFD06" + ctrlZ}},
      // No initialisation, an SMS centre given as it stands, two parts in order.
      {{},
       "+79262909090",
       {{"00AA", 1}, {"00BBCC", 140}},
       {"AT+CMGF=0\r", "AT+CSCA=\"+79262909090\"\r"},
       {"AT+CMGS=1\r", "00AA" + ctrlZ, "AT+CMGS=140\r", "00BBCC" + ctrlZ}},
      // An empty initialisation line is still sent as a bare CR; no parts give no commands.
      {{"", "AT+CMEE=1"},
       " 123",
       {},
       {"\r", "AT+CMEE=1\r", "AT+CMGF=0\r", "AT+CSCA=\" 123\"\r"},
       {}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(PlanPreparation(row.initCommands, row.smscNumber), row.preparation);
    EXPECT_EQ(PlanParts(row.parts), row.partCommands);
  }
}

}  // namespace
}  // namespace telmira
